// Text from the page is parsed only when it nests shallowly: deeper text would
// make juce::JSON recurse until the message thread's stack overflows.

#include <gtest/gtest.h>

#include "webview/ShallowJson.h"

#include <string>

namespace
{
juce::String repeated (const char* piece, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return juce::String (s);
}

TEST (ShallowJson, NestingIsCountedOutsideStringsOnly)
{
    struct Case { juce::String text; int maxDepth; bool within; };
    const Case cases[] {
        { R"({"type":"guide","notes":[{"n":60,"on":true}]})", 3, true },
        { R"({"type":"guide","notes":[{"n":60,"on":true}]})", 2, false },
        { repeated ("[", 64) + repeated ("]", 64), 64, true },
        { repeated ("[", 65) + repeated ("]", 65), 64, false },
        { "[" + repeated ("{\"a\":[]},", 1000) + "1]", 3, true },              // wide is fine
        { "\"" + repeated ("[", 1000) + "\"", 0, true },                      // inside a string
        { R"(["\"[[[[", "\\", {"x":"]]]"}])", 2, true },                      // escaped quotes and backslashes
        { R"(["\\"[[[])", 3, false },                                         // the string ends after the escaped backslash
        { repeated ("]", 100) + repeated ("[", 65), 64, false },              // closers first do not make room
        { juce::String::fromUTF8 ("[\"\xe2\x80\xa8\xf0\x9f\x8e\xb9\"]"), 1, true },
        { "", 0, true },
        { "\"unterminated [[[", 0, true },
        // A stray continuation byte reads as '"' in juce::JSON (0xa2 & 0x7f): it ends the string there too.
        { juce::String (juce::CharPointer_UTF8 ("[\"\xa2,[[[]]]]")), 3, false },
        { juce::String (juce::CharPointer_UTF8 ("[\"\xa2,[[[]]]]")), 4, true },
        // juce::JSON also reads strings in single quotes, where '"' is just a character.
        { R"(['"', [[[[]]]]])", 4, false },
        { R"(['"', [[[[]]]]])", 5, true },
        { R"(["'", [[]]])", 2, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vantorel::nestsWithin (c.text, c.maxDepth), c.within) << c.text.substring (0, 80);
}

TEST (ShallowJson, DeepTextParsesToNothingInsteadOfOverflowingTheStack)
{
    // 200 KB of "[" would recurse 200,000 levels inside juce::JSON.
    const auto deep = repeated ("[", 200000);
    EXPECT_TRUE (vantorel::parseShallowJson (deep).isVoid());
    EXPECT_TRUE (vantorel::shallowJsonValue (deep).isVoid());
    EXPECT_TRUE (vantorel::parseShallowJson (R"({"eventId":"ui","payload":)" + deep + "}").isVoid());

    const auto message = vantorel::parseShallowJson (R"({"eventId":"ui","payload":{"type":"guideOff"}})");
    EXPECT_EQ (message["payload"]["type"].toString(), "guideOff");
    EXPECT_EQ ((int) vantorel::shallowJsonValue ("42"), 42);
    EXPECT_EQ (vantorel::parseShallowJson (repeated ("[", 64) + repeated ("]", 64)).size(), 1);

    // Hidden behind a stray byte that only juce::JSON takes for a quote.
    const auto hidden = juce::String (juce::CharPointer_UTF8 ("[\"\xa2,")) + deep;
    EXPECT_TRUE (vantorel::parseShallowJson (hidden).isVoid());
}

TEST (ShallowJson, IntegersTooLongForJuceJsonParseToNothing)
{
    // juce::JSON would overflow an int64 reading 19 or more digits.
    EXPECT_TRUE (vantorel::parseShallowJson (R"({"w":1234567890123456789})").isVoid());
    EXPECT_TRUE (vantorel::shallowJsonValue ("-99999999999999999999").isVoid());
    EXPECT_TRUE (vantorel::parseShallowJson (R"({"t":1e1234567890123456789})").isVoid());
    // Its reader of doubles keeps the exponent in an int.
    EXPECT_TRUE (vantorel::parseShallowJson (R"([1e1000000000])").isVoid());
    EXPECT_TRUE (vantorel::parseShallowJson (R"([1.5E-1000000000])").isVoid());
    EXPECT_DOUBLE_EQ ((double) vantorel::parseShallowJson (R"([1.5e-300])")[0], 1.5e-300);
    EXPECT_EQ ((juce::int64) vantorel::parseShallowJson (R"({"w":123456789012345678})")["w"], 123456789012345678);
    EXPECT_EQ (vantorel::parseShallowJson (R"({"s":"12345678901234567890"})")["s"].toString(), "12345678901234567890");
    EXPECT_DOUBLE_EQ ((double) vantorel::parseShallowJson (R"([0.30000000000000004])")[0], 0.30000000000000004);
    // juce::JSON reads whatever follows a minus sign as the first digit: a quote
    // would hide what follows from the count, the end of the text is read past.
    EXPECT_TRUE (vantorel::parseShallowJson (R"([-"444444444444444444"])").isVoid());
    EXPECT_TRUE (vantorel::parseShallowJson (R"([-"1, [[[]]]])").isVoid());
    EXPECT_TRUE (vantorel::parseShallowJson ("[-").isVoid());
    EXPECT_TRUE (vantorel::shallowJsonValue ("-").isVoid());
    EXPECT_EQ ((int) vantorel::shallowJsonValue ("-5"), -5);
    EXPECT_EQ ((int) vantorel::parseShallowJson (R"({"a":"-","b":-7})")["b"], -7);
    EXPECT_TRUE (vantorel::parseShallowJson (juce::String (juce::CharPointer_UTF8 ("[\xad\"444444444444444444\"]"))).isVoid());
}

TEST (ShallowJson, TextThatIsNotUtf8ParsesToNothing)
{
    // A cut two-byte character whose bits read as a tab: skipping it as a space
    // would step over the end of the text.
    EXPECT_TRUE (vantorel::parseShallowJson (juce::String (juce::CharPointer_UTF8 ("[1,\xc9"))).isVoid());
    EXPECT_TRUE (vantorel::shallowJsonValue (juce::String (juce::CharPointer_UTF8 ("\"\xa2\""))).isVoid());
    EXPECT_EQ (vantorel::parseShallowJson (juce::String::fromUTF8 ("[\"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x8e\xb9\"]"))[0].toString(),
               juce::String::fromUTF8 ("\xc3\xa9\xe2\x80\xa8\xf0\x9f\x8e\xb9"));
}
} // namespace
