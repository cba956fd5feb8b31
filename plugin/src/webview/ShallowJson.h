#pragma once

#include <juce_core/juce_core.h>

namespace vantorel
{

// JSON text from the page (or from a helper that misbehaves), parsed only when it
// nests shallowly. juce::JSON recurses once per level of nesting, so a few
// hundred kilobytes of "[" would overflow the message thread's stack, and with
// it the host. Nothing the page sends nests anywhere near this deep.
constexpr int maxJsonNesting = 64;

// juce::JSON reads an integer's digits into an int64 without checking for
// overflow (undefined behaviour past 18 digits). Nothing the page sends has a
// number that long; a double needs at most 17 significant digits.
constexpr int maxJsonDigits = 18;

// Its reader of doubles keeps the exponent in an int, unchecked likewise; no
// double has an exponent of more than three digits.
constexpr int maxJsonExponentDigits = 9;

// Whether no array or object in `text` opens more than `maxDepth` levels deep.
// Brackets inside strings do not count; the text need not be valid JSON.
bool nestsWithin (const juce::String& text, int maxDepth = maxJsonNesting);

// juce::JSON::parse for UTF-8 text that nests within maxJsonNesting, has no run
// of more than maxJsonDigits digits (maxJsonExponentDigits in an exponent)
// outside strings, and no minus sign without a digit after it; a void var for
// other text, as for any text that is not JSON.
juce::var parseShallowJson (const juce::String& text);

// The same with juce::JSON::fromString, which also takes a bare value.
juce::var shallowJsonValue (const juce::String& text);

} // namespace vantorel
