#include "ShallowJson.h"

#include <algorithm>
#include <cstring>

namespace vantorel
{

namespace
{
// What juce::JSON's parser would meet in `text`: the deepest nesting and the
// longest run of digits outside strings. The text is read the way that parser
// reads it, or a bracket it parses could pass here unseen:
// - character by character as juce's UTF-8 pointer yields them (in text that is
//   not UTF-8, a stray continuation byte reads as an ASCII character: 0xa2 as '"');
// - strings in double or single quotes, with backslash escapes.
// It also notes a minus sign outside strings that no digit follows: the parser
// takes whatever follows one (after spaces) as a digit without looking, even a
// quote, a bracket or the end of the text, and then reads on past that end.
struct Shape
{
    int deepest = 0;
    int longestDigitRun = 0;
    int longestExponent = 0;   // digits right after an 'e' (and its sign)
    bool minusWithoutDigit = false;
};

Shape shapeOf (const juce::String& text)
{
    Shape shape;
    int depth = 0, digits = 0;
    juce::juce_wchar quote = 0;   // the quote of the string being read, if any
    juce::juce_wchar before = 0, twoBefore = 0;
    bool exponent = false;        // the digits being counted follow an 'e'

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (quote != 0)
        {
            if (c == '\\' && ! p.isEmpty())
                p.getAndAdvance();
            else if (c == quote)
                quote = 0;
            continue;
        }

        if (c == '-')
        {
            auto next = p;
            while (juce::CharacterFunctions::isWhitespace (*next))
                next.getAndAdvance();
            if (! (*next >= '0' && *next <= '9'))
                shape.minusWithoutDigit = true;
        }

        digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
        if (digits == 1)
            exponent = before == 'e' || before == 'E'
                    || ((before == '+' || before == '-') && (twoBefore == 'e' || twoBefore == 'E'));
        shape.longestDigitRun = std::max (shape.longestDigitRun, digits);
        if (exponent)
            shape.longestExponent = std::max (shape.longestExponent, digits);
        twoBefore = before;
        before = c;

        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
            shape.deepest = std::max (shape.deepest, ++depth);
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return shape;
}

// juce::JSON only for text it can read safely. Besides depth and digits, the
// text must be UTF-8: juce's pointer steps over a character's continuation bytes
// without looking at them while it skips spaces, so a cut multi-byte character
// at the end makes the parser read past the end of the text.
bool parsesSafely (const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    if (! juce::CharPointer_UTF8::isValidString (bytes, (int) std::strlen (bytes)))
        return false;
    const auto shape = shapeOf (text);
    return shape.deepest <= maxJsonNesting && shape.longestDigitRun <= maxJsonDigits
        && shape.longestExponent <= maxJsonExponentDigits && ! shape.minusWithoutDigit;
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
