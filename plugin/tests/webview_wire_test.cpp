// The frames between the plug-in and its web view helper: whatever arrives on
// the socket, in whatever pieces, the reader never reads out of bounds and a
// corrupt stream is given up rather than misread.

#include <gtest/gtest.h>

#include "webview/WireFormat.h"

using namespace vantorel::wire;

namespace
{
// Builds one frame holding every field type the Writer is given here. The body is 33 bytes: 4 + 1
// + (4 + 9) + (4 + 3) + 8, as each string carries a 4-byte length; the 5-byte header makes 38.
std::string sampleFrame()
{
    Writer w;
    w.u32 (7);
    w.u8 (1);
    w.str ("text/html");
    // The explicit length keeps the embedded NUL, which a plain literal would be cut at.
    w.str (std::string ("a\0b", 3));
    w.u64 (0x0123456789abcdefull);
    return w.frame (Kind::resource);
}

TEST (WireFormat, FieldsSurviveARoundTripWhateverTheSocketChunking)
{
    const auto stream = sampleFrame() + sampleFrame();

    // With 7-byte pieces, the sixth covers bytes 35 to 41, so it ends the first frame and starts
    // the second; one piece of stream.size() brings both at once.
    for (size_t chunk : { (size_t) 1, (size_t) 3, (size_t) 7, stream.size() })
    {
        FrameSplitter splitter;
        std::vector<std::pair<Kind, std::string>> frames;
        for (size_t i = 0; i < stream.size(); i += chunk)
        {
            splitter.append (stream.data() + i, std::min (chunk, stream.size() - i));
            Kind kind;
            std::string body;
            // Drained in a loop, since a single append can complete more than one frame.
            while (splitter.next (kind, body))
                frames.emplace_back (kind, body);
        }

        ASSERT_EQ (frames.size(), 2u) << chunk;
        for (auto& [kind, body] : frames)
        {
            EXPECT_EQ (kind, Kind::resource);
            // Fields carry no names or types, so the reads must follow the order of the writes in
            // sampleFrame().
            Reader r (body);
            EXPECT_EQ (r.u32(), 7u);
            EXPECT_EQ (r.u8(), 1u);
            EXPECT_EQ (r.str(), "text/html");
            EXPECT_EQ (r.str(), std::string ("a\0b", 3));
            EXPECT_EQ (r.u64(), 0x0123456789abcdefull);
            EXPECT_FALSE (r.failed());
        }
    }
}

TEST (WireFormat, ShortBodiesFailWithoutReadingPastTheEnd)
{
    Writer w;
    w.u32 (1000);       // announces a 1000-byte string...
    w.u8 ('x');         // ...that is not there
    const auto frame = w.frame (Kind::pageMessage);
    // Drops the 4-byte length and the kind byte, leaving what a Reader is given.
    const std::string body = frame.substr (5);

    Reader r (body);
    EXPECT_EQ (r.str(), "");
    EXPECT_TRUE (r.failed());
    EXPECT_EQ (r.u64(), 0u);    // and stays failed
    EXPECT_TRUE (r.failed());

    Reader empty ({});
    EXPECT_EQ (empty.u8(), 0u);
    EXPECT_TRUE (empty.failed());
}

TEST (WireFormat, ImpossibleLengthsBreakTheStreamForGood)
{
    const std::string zero ("\0\0\0\0", 4);
    const std::string huge ("\xff\xff\xff\x7f" "Mxxxx", 9);

    for (const auto& bad : { zero, huge })
    {
        FrameSplitter splitter;
        splitter.append (bad.data(), bad.size());
        Kind kind;
        std::string body;
        EXPECT_FALSE (splitter.next (kind, body));
        EXPECT_TRUE (splitter.isBroken());

        const auto good = sampleFrame();
        splitter.append (good.data(), good.size());
        // Even a sound frame is refused now: once a length is wrong, nothing marks where the next
        // frame starts.
        EXPECT_FALSE (splitter.next (kind, body));
    }
}

} // namespace
