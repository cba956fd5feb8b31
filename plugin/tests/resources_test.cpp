/*
 * Checks three steps of serving the web page: a request path is turned into a resource, the bytes
 * come from data embedded in the binary, and a MIME type follows from the extension. Served data
 * is compared with the built files in VANTOREL_PAGE_DIR, so the page must be built before these
 * tests run, and an embedded copy that differs from it fails.
 */
#include <gtest/gtest.h>

#include <BinaryData.h>

#include "ResourceProvider.h"

namespace
{
juce::MemoryBlock builtFile (const char* name)
{
    // A file that cannot be read leaves this block empty, which is why the first test asserts
    // non-zero sizes before comparing.
    juce::MemoryBlock block;
    juce::File (VANTOREL_PAGE_DIR).getChildFile (name).loadFileAsData (block);
    return block;
}

bool sameBytes (const std::vector<std::byte>& served, const juce::MemoryBlock& file)
{
    // The sizes are compared first, so memcmp cannot read past the shorter buffer.
    return served.size() == file.getSize() && std::memcmp (served.data(), file.getData(), file.getSize()) == 0;
}
} // namespace

TEST (Resources, ServesThePageAndTheFontByPath)
{
    const auto page = builtFile ("index.html");
    const auto font = builtFile ("Bravura.woff2");
    ASSERT_GT (page.getSize(), 0u) << "the page must be built first";
    ASSERT_GT (font.getSize(), 0u);

    // A null file marks a path that must yield no resource.
    struct Case { const char* path; const juce::MemoryBlock* file; const char* mime; };
    // The query is cut at the first '?', so "/x?index.html" asks for "x" and finds nothing.
    // Leading slashes are dropped and an empty remainder means the page. Names are case-sensitive,
    // and the embedded name "index_html" is no valid path.
    const Case cases[] {
        { "/", &page, "text/html" },
        { "", &page, "text/html" },
        { "/?x=1", &page, "text/html" },
        { "?", &page, "text/html" },
        { "/index.html", &page, "text/html" },
        { "index.html", &page, "text/html" },
        { "/index.html?reload=2&x=/y", &page, "text/html" },
        { "/Bravura.woff2", &font, "font/woff2" },
        { "//Bravura.woff2", &font, "font/woff2" },
        { "///Bravura.woff2?v=1", &font, "font/woff2" },
        { "/INDEX.HTML", nullptr, nullptr },
        { "/bravura.woff2", nullptr, nullptr },
        { "/sub/index.html", nullptr, nullptr },
        { "sub/index.html", nullptr, nullptr },
        { "/index.html/", nullptr, nullptr },
        { "/index_html", nullptr, nullptr },
        { "/main.js", nullptr, nullptr },
        { "/style.css", nullptr, nullptr },
        { "/x?index.html", nullptr, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto served = provideResource (c.path);
        if (c.file == nullptr)
        {
            EXPECT_FALSE (served.has_value());
            continue;
        }
        // ASSERT leaves the test here, before an empty optional could be dereferenced.
        ASSERT_TRUE (served.has_value());
        EXPECT_EQ (served->mimeType, c.mime);
        EXPECT_TRUE (sameBytes (served->data, *c.file));
    }
}

TEST (Resources, EmbedsTheBuiltFilesUnderTheirResourceNames)
{
    // ASSERT, because the lines below index both lists up to 1.
    ASSERT_EQ (BinaryData::namedResourceListSize, 2);
    EXPECT_STREQ (BinaryData::namedResourceList[0], "index_html");
    EXPECT_STREQ (BinaryData::namedResourceList[1], "Bravura_woff2");
    EXPECT_STREQ (BinaryData::originalFilenames[0], "index.html");
    EXPECT_STREQ (BinaryData::originalFilenames[1], "Bravura.woff2");

    int size = -1;
    EXPECT_NE (BinaryData::getNamedResource ("index_html", size), nullptr);
    EXPECT_EQ ((size_t) size, builtFile ("index.html").getSize());
    EXPECT_NE (BinaryData::getNamedResource ("Bravura_woff2", size), nullptr);
    EXPECT_EQ ((size_t) size, builtFile ("Bravura.woff2").getSize());

    for (const char* notAName : { "index.html", "Bravura.woff2", "INDEX_HTML", "" })
    {
        SCOPED_TRACE (notAName);
        // Reset to -1 so that the 0 expected below must have been written by the failed lookup.
        size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (notAName, size), nullptr);
        EXPECT_EQ (size, 0);
    }
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("index.html"), nullptr);
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("Bravura_woff2"), "Bravura.woff2");

    // A WOFF2 file starts with the four characters "wOF2".
    const auto* font = static_cast<const char*> (static_cast<const void*> (BinaryData::Bravura_woff2));
    EXPECT_EQ (juce::String (font, 4), "wOF2");
}

TEST (Resources, MimeTypesByExtension)
{
    struct Case { const char* extension; const char* mime; };
    // Extensions come without a dot and match in either case; unlisted ones, even "htm", fall back
    // to application/octet-stream.
    const Case cases[] {
        { "html", "text/html" }, { "HTML", "text/html" }, { "js", "text/javascript" }, { "css", "text/css" },
        { "json", "application/json" }, { "woff2", "font/woff2" }, { "WOFF2", "font/woff2" }, { "woff", "font/woff" },
        { "svg", "image/svg+xml" }, { "png", "image/png" }, { "Png", "image/png" }, { "htm", "application/octet-stream" },
        { "txt", "application/octet-stream" }, { "", "application/octet-stream" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.extension);
        EXPECT_EQ (mimeTypeForExtension (c.extension), c.mime);
    }
}
