/*
 * Serves files embedded in the binary: a request path is reduced to a bare name, looked up by
 * original file name in the BinaryData list, and returned as a copy with a MIME type chosen from
 * its extension. An unknown name gives an empty optional.
 */
#include "ResourceProvider.h"

#include <BinaryData.h>

juce::String mimeTypeForExtension (const juce::String& extension)
{
    const auto ext = extension.toLowerCase();
    if (ext == "html")  return "text/html";
    if (ext == "js")    return "text/javascript";
    if (ext == "css")   return "text/css";
    if (ext == "json")  return "application/json";
    if (ext == "woff2") return "font/woff2";
    if (ext == "woff")  return "font/woff";
    if (ext == "svg")   return "image/svg+xml";
    if (ext == "png")   return "image/png";
    // Unlisted extensions are served as plain bytes.
    return "application/octet-stream";
}

std::optional<ServedResource> provideResource (const juce::String& path)
{
    // The query goes first, so "/index.html?v=2" becomes "index.html", and "/?v=2" becomes empty
    // and falls back to the index page.
    auto name = path.upToFirstOccurrenceOf ("?", false, false).trimCharactersAtStart ("/");
    if (name.isEmpty())
        name = "index.html";

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const auto* resourceName = BinaryData::namedResourceList[i];
        const auto* fileName = BinaryData::getNamedResourceOriginalFilename (resourceName);
        if (fileName == nullptr || name != juce::String::fromUTF8 (fileName))
            continue;

        int size = 0;
        const auto* bytes = BinaryData::getNamedResource (resourceName, size);
        if (bytes == nullptr)
            return std::nullopt;

        const auto* first = reinterpret_cast<const std::byte*> (bytes);
        return ServedResource { std::vector<std::byte> (first, first + size),
                                mimeTypeForExtension (name.fromLastOccurrenceOf (".", false, false)) };
    }
    return std::nullopt;
}
