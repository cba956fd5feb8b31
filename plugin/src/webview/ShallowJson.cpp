#include "ShallowJson.h"

#include <algorithm>

namespace vantorel
{

namespace
{
// What juce::JSON's parser would meet in `text`: the deepest nesting and the
// longest run of digits outside strings. The text is read character by
// character the way that parser reads it; a stray UTF-8 continuation byte reads
// as an ASCII character there (0xa2 as '"'), so it must here as well, or a
// quote only the parser sees could hide brackets from this count.
struct Shape
{
    int deepest = 0;
    int longestDigitRun = 0;
};

Shape shapeOf (const juce::String& text)
{
    Shape shape;
    int depth = 0, digits = 0;
    bool inString = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (inString)
        {
            if (c == '\\' && ! p.isEmpty())
                p.getAndAdvance();
            else if (c == '"')
                inString = false;
            continue;
        }

        digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
        shape.longestDigitRun = std::max (shape.longestDigitRun, digits);

        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            shape.deepest = std::max (shape.deepest, ++depth);
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return shape;
}

bool parsesSafely (const juce::String& text)
{
    const auto shape = shapeOf (text);
    return shape.deepest <= maxJsonNesting && shape.longestDigitRun <= maxJsonDigits;
}
} // namespace

bool nestsWithin (const juce::String& text, int maxDepth)
{
    return shapeOf (text).deepest <= maxDepth;
}

juce::var parseShallowJson (const juce::String& text)
{
    return parsesSafely (text) ? juce::JSON::parse (text) : juce::var();
}

juce::var shallowJsonValue (const juce::String& text)
{
    return parsesSafely (text) ? juce::JSON::fromString (text) : juce::var();
}

} // namespace vantorel
