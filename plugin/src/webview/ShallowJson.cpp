#include "ShallowJson.h"

namespace vantorel
{

bool nestsWithin (const juce::String& text, int maxDepth)
{
    int depth = 0;
    bool inString = false;

    // Only ASCII bytes matter here, and UTF-8 never uses them inside a longer character.
    for (auto* c = text.toRawUTF8(); *c != 0; ++c)
    {
        if (inString)
        {
            if (*c == '\\' && c[1] != 0)
                ++c;
            else if (*c == '"')
                inString = false;
        }
        else if (*c == '"')
        {
            inString = true;
        }
        else if (*c == '[' || *c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if ((*c == ']' || *c == '}') && depth > 0)
        {
            --depth;
        }
    }
    return true;
}

juce::var parseShallowJson (const juce::String& text)
{
    return nestsWithin (text) ? juce::JSON::parse (text) : juce::var();
}

juce::var shallowJsonValue (const juce::String& text)
{
    return nestsWithin (text) ? juce::JSON::fromString (text) : juce::var();
}

} // namespace vantorel
