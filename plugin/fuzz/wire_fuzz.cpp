// Fuzz target: the byte stream from the web view helper, as the plug-in's I/O
// thread reads it off the socket. The first input byte picks how the stream is
// cut into reads; the rest is the stream. Every frame that comes out is read
// with the field list of its kind, as the web view reads it.

#include "webview/WireFormat.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

using namespace vantorel::wire;

namespace
{
void readFrame (Kind kind, const std::string& body)
{
    Reader r (body);
    switch (kind)
    {
        case Kind::ready:           r.u32(); break;
        case Kind::resourceRequest: r.u32(); r.str(); break;
        case Kind::pageMessage:     r.str(); break;
        case Kind::loadEvent:       r.u8(); r.str(); break;
        case Kind::evaluated:       r.u32(); r.u8(); r.str(); break;
        case Kind::configure:       r.u64(); r.str(); r.str(); r.str(); r.u32(); r.u32(); break;
        case Kind::navigate:        r.str(); break;
        case Kind::evaluate:        r.u32(); r.str(); break;
        case Kind::resource:        r.u32(); r.u8(); r.str(); r.str(); break;
        case Kind::visibility:      r.u8(); break;
        case Kind::zoom:            r.u32(); break;
        case Kind::hello:           r.u32(); break;
        case Kind::ping:            r.u32(); break;
        case Kind::pong:            r.u32(); break;
        default:                    r.u64(); break;
    }
    // Past the end, a reader yields nothing but zeros and empty strings.
    if (r.failed() && (r.u8() != 0 || r.u32() != 0 || r.u64() != 0 || ! r.str().empty()))
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t chunk = 1 + data[0] % 64;
    const auto* stream = reinterpret_cast<const char*> (data + 1);
    const size_t length = size - 1;

    FrameSplitter splitter;
    Kind kind;
    std::string body;
    size_t frameBytes = 0;
    for (size_t at = 0; at < length; at += chunk)
    {
        splitter.append (stream + at, std::min (chunk, length - at));
        while (splitter.next (kind, body))
        {
            frameBytes += 5 + body.size();
            readFrame (kind, body);
        }
    }
    // Frames never take more bytes than arrived.
    if (frameBytes > length)
        __builtin_trap();
    return 0;
}
