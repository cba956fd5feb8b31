/*
 * Checks that bytes form a complete serialized ValueTree before anything is built from them. A
 * single cursor, pos, moves forward through the data, and each step tests the bytes left before it
 * reads. tree() and value() recurse through children and nested arrays, and the first failure ends
 * the walk with false.
 */
#include "StateCheck.h"

#include <cstdint>
#include <cstring>

namespace
{
// Walks the stream format of juce::ValueTree::writeToStream and var::writeToStream
// without building anything.
class TreeCheck
{
public:
    // Null data makes an empty range whatever the size says, and an empty range fails at the first
    // name.
    TreeCheck (const void* data, size_t size)
        : pos (static_cast<const uint8_t*> (data)), end (pos + (data != nullptr ? size : 0)) {}

    bool wholeTree() { return tree (0); }

private:
    // Trees and array values share this depth count, so nesting of either kind cannot exhaust the
    // stack.
    static constexpr int maxDepth = 32;

    size_t left() const { return static_cast<size_t> (end - pos); }

    bool skip (size_t n)
    {
        // Compares sizes rather than forming pos + n, which could point beyond the buffer.
        if (n > left())
            return false;
        pos += n;
        return true;
    }

    // A NUL-terminated UTF-8 string; returns its length without the NUL, or -1.
    long string()
    {
        if (left() == 0)
            return -1;
        const auto* nul = static_cast<const uint8_t*> (std::memchr (pos, 0, left()));
        if (nul == nullptr)
            return -1;
        const auto length = static_cast<long> (nul - pos);
        pos = nul + 1;
        return length;
    }

    // The stream's compressed int: a size byte (sign in the top bit) then up to
    // four little-endian bytes.
    bool compressedInt (int64_t& value)
    {
        if (left() < 1)
            return false;
        // Example: bytes 02 2C 01 give 300, 81 05 gives -5, and a lone 00 gives 0.
        const auto sizeByte = *pos++;
        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4 || left() < static_cast<size_t> (numBytes))
            return false;
        uint32_t magnitude = 0;
        for (int i = 0; i < numBytes; ++i)
            magnitude |= static_cast<uint32_t> (pos[i]) << (8 * i);
        pos += numBytes;
        // Four bytes can set the int32 sign bit, so the result may be negative even without the
        // sign flag. Widening to 64 bits lets the smallest int32 be negated without overflow.
        const auto asInt = static_cast<int64_t> (static_cast<int32_t> (magnitude));
        value = (sizeByte & 0x80) != 0 ? -asInt : asInt;
        return true;
    }

    // A count of items that each take at least one byte.
    bool count (int64_t& n)
    {
        // The limit stops a few bytes from claiming billions of items and keeps the loops
        // proportional to the input.
        return compressedInt (n) && n >= 0 && static_cast<uint64_t> (n) <= left();
    }

    bool value (int depth)
    {
        int64_t numBytes = 0;
        if (depth > maxDepth || ! compressedInt (numBytes) || numBytes < 0)
            return false;
        // A length of zero is a void value, with no marker byte to read.
        if (numBytes == 0)
            return true;
        if (static_cast<uint64_t> (numBytes) > left())
            return false;

        const auto marker = *pos++;
        // The stored length includes the marker, hence the minus one. Only the default case uses
        // it: the numeric kinds advance by their fixed size, and array elements each carry their
        // own length.
        const auto payload = static_cast<size_t> (numBytes - 1);
        switch (marker)
        {
            case 1: return skip (4);            // int
            case 2: case 3: return true;        // true, false
            case 4: case 6: return skip (8);    // double, int64
            case 7:                             // array
            {
                int64_t n = 0;
                if (! count (n))
                    return false;
                for (int64_t i = 0; i < n; ++i)
                    if (! value (depth + 1))
                        return false;
                return true;
            }
            default: return skip (payload);     // string, binary, anything else
        }
    }

    bool tree (int depth)
    {
        // An unterminated name returns -1 and an empty one 0; both are refused, as for property
        // names below.
        if (depth > maxDepth || string() <= 0)
            return false;

        int64_t numProperties = 0;
        if (! count (numProperties))
            return false;
        for (int64_t i = 0; i < numProperties; ++i)
            if (string() <= 0 || ! value (depth + 1))
                return false;

        // Children follow the properties directly, so this count can only be found once every
        // property has been walked.
        int64_t numChildren = 0;
        if (! count (numChildren))
            return false;
        for (int64_t i = 0; i < numChildren; ++i)
            if (! tree (depth + 1))
                return false;
        return true;
    }

    const uint8_t* pos;
    const uint8_t* end;
};
} // namespace

bool isWholeValueTree (const void* data, size_t size) noexcept
{
    return TreeCheck (data, size).wholeTree();
}
