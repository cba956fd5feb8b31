#pragma once

// The streams between the plug-in and its web view helper process.
//
// One helper serves every open view of a host process. It starts with two
// sockets: a control socket, on which the plug-in hands it one end of a new
// socket for each further view (SCM_RIGHTS, with one byte of data), and the
// first view's socket. The helper quits when the control socket closes. On
// each view's socket both ends speak in frames:
//
//     u32 length (little endian) | u8 kind | body (length - 1 bytes)
//
// A body is a sequence of fields: u8, u32 and u64 little-endian integers and
// byte strings (u32 length, then the bytes). Each kind has a fixed field list,
// documented with the enum below. Plain C++ only: the helper (GTK) and the
// plug-in (JUCE) both include this header, and neither framework appears here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel::wire
{

// Frames larger than this are a broken stream; the reader gives up on it.
constexpr std::uint32_t maxFrameLength = 64u * 1024u * 1024u;

// The helper's first frame says which protocol it speaks: a helper from another
// build is refused rather than misread. Raise it with every change below.
constexpr std::uint32_t protocolVersion = 3;

// Nothing the page has to say comes near this (its largest message is some
// 50 KB): both ends drop a longer one before reading it.
constexpr std::size_t maxPageMessage = 256u * 1024u;

enum class Kind : std::uint8_t
{
    // plug-in -> helper
    configure = 'C',      // u64 window id, str data folder, str scheme, str user script, u32 ARGB background,
                          // u32 flags (1: let the engine show its own error pages)
    navigate = 'N',       // str URL
    evaluate = 'E',       // u32 request id (0: no answer wanted), str script
    resource = 'R',       // u32 request id, u8 found, str MIME type, str bytes
    visibility = 'V',     // u8 visible
    zoom = 'Z',           // u32 page scale in thousandths (1000: as designed)
    ping = 'P',           // u32 sequence: answered with a pong from the helper's main loop

    // helper -> plug-in
    hello = 'W',          // u32 protocol version: always the first frame
    pong = 'O',           // u32 sequence of the ping it answers
    ready = 'H',          // u32 helper pid: the window is embedded and the view exists
    resourceRequest = 'Q',// u32 request id, str path
    pageMessage = 'M',    // str text posted by the page
    loadEvent = 'L',      // u8 LoadStage, str URI
    evaluated = 'J',      // u32 request id, u8 ok, str result as JSON (or the error text)
    goodbye = 'B',        // (empty) the helper ends this view on purpose (its window never showed, or the
                          // plug-in stopped reading); a socket that ends without it means the helper has gone
};

enum class LoadStage : std::uint8_t
{
    started = 0,
    committed = 1,
    finished = 2,
    failed = 3,
    engineRestarted = 4,  // the web process died and the page is being loaded again
    engineGaveUp = 5,     // the web process died too often: a message with a retry button shows instead
    drawingFallback = 6,  // the first page showed nothing while compositing: every view now draws without it
};

class Writer
{
public:
    void u8 (std::uint8_t v)        { body.push_back ((char) v); }
    void u32 (std::uint32_t v)      { for (int i = 0; i < 4; ++i) body.push_back ((char) ((v >> (8 * i)) & 0xff)); }
    void u64 (std::uint64_t v)      { for (int i = 0; i < 8; ++i) body.push_back ((char) ((v >> (8 * i)) & 0xff)); }
    void str (std::string_view s)   { u32 ((std::uint32_t) s.size()); body.append (s.data(), s.size()); }

    // The complete frame: header and body.
    std::string frame (Kind kind) const
    {
        std::string out;
        const auto length = (std::uint32_t) (body.size() + 1);
        out.reserve (body.size() + 5);
        for (int i = 0; i < 4; ++i) out.push_back ((char) ((length >> (8 * i)) & 0xff));
        out.push_back ((char) kind);
        out += body;
        return out;
    }

private:
    std::string body;
};

// Reads the fields of one body. Reading past the end sets failed() and yields
// zeros and empty strings, so a short frame can never read out of bounds.
class Reader
{
public:
    explicit Reader (std::string_view bodyToRead) : data (bodyToRead) {}

    std::uint8_t u8()
    {
        if (! has (1)) return 0;
        return (std::uint8_t) data[pos++];
    }

    std::uint32_t u32()
    {
        if (! has (4)) return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= (std::uint32_t) (std::uint8_t) data[pos++] << (8 * i);
        return v;
    }

    std::uint64_t u64()
    {
        if (! has (8)) return 0;
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= (std::uint64_t) (std::uint8_t) data[pos++] << (8 * i);
        return v;
    }

    std::string str()
    {
        const auto n = u32();
        if (! has (n)) return {};
        std::string s (data.substr (pos, n));
        pos += n;
        return s;
    }

    bool failed() const noexcept  { return bad; }

private:
    bool has (std::size_t n)
    {
        if (! bad && data.size() - pos >= n)
            return true;
        bad = true;
        return false;
    }

    std::string_view data;
    std::size_t pos = 0;
    bool bad = false;
};

// Collects bytes as they come off the socket and cuts them into frames.
class FrameSplitter
{
public:
    void append (const char* bytes, std::size_t n)  { buffer.append (bytes, n); }

    // Takes the next complete frame, if there is one. A frame that announces a
    // length of 0 or above maxFrameLength marks the stream as broken for good.
    bool next (Kind& kind, std::string& body)
    {
        if (broken || buffer.size() - start < 4)
            return false;

        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= (std::uint32_t) (std::uint8_t) buffer[start + (std::size_t) i] << (8 * i);

        if (length == 0 || length > maxFrameLength)
        {
            broken = true;
            buffer.clear();
            start = 0;
            return false;
        }

        if (buffer.size() - start < 4 + (std::size_t) length)
            return false;

        kind = (Kind) (std::uint8_t) buffer[start + 4];
        body.assign (buffer, start + 5, length - 1);
        start += 4 + (std::size_t) length;

        // Drop consumed bytes once they dominate, so the buffer stays small.
        if (start == buffer.size())
        {
            buffer.clear();
            start = 0;
        }
        else if (start > 65536 && start * 2 > buffer.size())
        {
            buffer.erase (0, start);
            start = 0;
        }
        return true;
    }

    bool isBroken() const noexcept  { return broken; }

private:
    std::string buffer;
    std::size_t start = 0;
    bool broken = false;
};

} // namespace vantorel::wire
