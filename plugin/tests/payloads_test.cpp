/*
 * Checks the conversions between the plugin's structs and the juce::var values exchanged with the
 * page, in both directions. Outgoing values pass through expectShape, which pins property order
 * and stored type; incoming ones begin as JSON text, are parsed by json() and go to the converter
 * under test. The tables mix malformed input with good input, because the converters answer with
 * defaults, a limit value or false instead of failing. The tests share no state, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include "BridgePayloads.h"

#include <climits>

namespace
{
// Number and integer are kept apart because a var remembers which it holds: a field built from an
// int compares equal to 4.0 but fails isDouble().
enum class Kind { number, integer, boolean };

// Property names in order, and each value's kind as JSON will carry it.
void expectShape (const juce::var& object, const std::vector<std::pair<const char*, Kind>>& shape)
{
    auto* dynamic = object.getDynamicObject();
    // A fatal assertion returns from this helper only; the calling test carries on with its own
    // checks.
    ASSERT_NE (dynamic, nullptr);
    const auto& properties = dynamic->getProperties();
    // Has to be fatal: the loop counts the object's properties but indexes shape, so an object
    // with extra properties would read past its end.
    ASSERT_EQ (properties.size(), (int) shape.size());
    for (int i = 0; i < properties.size(); ++i)
    {
        SCOPED_TRACE (shape[(size_t) i].first);
        EXPECT_EQ (properties.getName (i).toString(), shape[(size_t) i].first);
        const auto& value = properties.getValueAt (i);
        switch (shape[(size_t) i].second)
        {
            case Kind::number:  EXPECT_TRUE (value.isDouble()); break;
            case Kind::integer: EXPECT_TRUE (value.isInt()); break;
            case Kind::boolean: EXPECT_TRUE (value.isBool()); break;
        }
    }
}

// Text that JUCE cannot parse comes back as a void var with no error, so a typo in a case's JSON
// would quietly be tested as a missing value.
juce::var json (const char* text)
{
    return juce::JSON::parse (juce::String::fromUTF8 (text));
}
} // namespace

TEST (Payloads, TransportCarriesItsFieldsInOrder)
{
    // The fractions are exact in binary, which lets the values be compared with plain equality
    // after the trip through text.
    const TransportSnapshot snapshot { 1234.5, 17.25, 92.5, 6, 8, true, true, true, 16.0, 24.5 };
    const auto value = transportToVar (snapshot);
    expectShape (value, { { "t", Kind::number }, { "ppq", Kind::number }, { "bpm", Kind::number }, { "num", Kind::integer },
                          { "den", Kind::integer }, { "playing", Kind::boolean }, { "host", Kind::boolean },
                          { "looping", Kind::boolean }, { "loopStart", Kind::number }, { "loopEnd", Kind::number } });

    // What the page receives after the trip through JSON.
    const auto page = juce::JSON::parse (juce::JSON::toString (value, true));
    EXPECT_EQ ((double) page["t"], 1234.5);
    EXPECT_EQ ((double) page["ppq"], 17.25);
    EXPECT_EQ ((double) page["bpm"], 92.5);
    EXPECT_EQ ((int) page["num"], 6);
    EXPECT_EQ ((int) page["den"], 8);
    EXPECT_TRUE ((bool) page["playing"]);
    EXPECT_TRUE ((bool) page["host"]);
    EXPECT_TRUE ((bool) page["looping"]);
    EXPECT_EQ ((double) page["loopStart"], 16.0);
    EXPECT_EQ ((double) page["loopEnd"], 24.5);

    // The defaults stay numbers and integers too.
    expectShape (transportToVar ({}), { { "t", Kind::number }, { "ppq", Kind::number }, { "bpm", Kind::number }, { "num", Kind::integer },
                                        { "den", Kind::integer }, { "playing", Kind::boolean }, { "host", Kind::boolean },
                                        { "looping", Kind::boolean }, { "loopStart", Kind::number }, { "loopEnd", Kind::number } });
}

TEST (Payloads, MidiIsAnArrayOfNotesInCaptureOrder)
{
    // The last note has the lowest number, so output sorted by pitch instead of capture order
    // would fail.
    const std::vector<NoteEvent> notes { { 60, 100, 1, true, 0.0 }, { 60, 0, 1, false, 0.5 }, { 36, 64, 10, false, 12.25 } };
    const auto value = notesToVar (notes);
    ASSERT_TRUE (value.isArray());
    ASSERT_EQ (value.size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        expectShape (value[i], { { "n", Kind::integer }, { "v", Kind::integer }, { "ch", Kind::integer },
                                 { "on", Kind::boolean }, { "t", Kind::number } });
        const auto& note = notes[(size_t) i];
        EXPECT_EQ ((int) value[i]["n"], note.note);
        EXPECT_EQ ((int) value[i]["v"], note.velocity);
        EXPECT_EQ ((int) value[i]["ch"], note.channel);
        EXPECT_EQ ((bool) value[i]["on"], note.on);
        EXPECT_EQ ((double) value[i]["t"], note.t);
    }
    // With no notes the result must still be an array, not a void var.
    EXPECT_TRUE (notesToVar ({}).isArray());
}

TEST (Payloads, GuideNotesTakeDefaultsAndTruncate)
{
    struct Case { const char* json; GuideEvent expected; };
    // Missing fields fall back to zero or false, except the channel, which becomes 2. Fractions
    // are cut toward zero (60.9 gives 60, -3.7 gives -3), numeric strings are read as numbers, and
    // values beyond int stop at its limits, so 1e12 gives INT_MAX.
    const Case cases[] {
        { R"({"n": 60})", { 60, 0, 2, false, 0.0 } },
        { R"({})", { 0, 0, 2, false, 0.0 } },
        { R"({"n": 64, "v": 90, "ch": 2, "on": true, "t": 1500.25})", { 64, 90, 2, true, 1500.25 } },
        { R"({"n": 60.9, "v": -3.7, "ch": 16.99, "t": 7})", { 60, -3, 16, false, 7.0 } },
        { R"({"n": "62", "on": 1, "t": "12.5"})", { 62, 0, 2, true, 12.5 } },
        { R"({"n": 1e12, "v": -1e12})", { INT_MAX, INT_MIN, 2, false, 0.0 } },
        { R"({"n": 60, "ch": 0, "v": 200, "on": false})", { 60, 200, 0, false, 0.0 } },   // limits come later
        { R"(5)", { 0, 0, 2, false, 0.0 } },
        { R"("note")", { 0, 0, 2, false, 0.0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        const auto event = guideEventFromVar (json (c.json));
        EXPECT_EQ (event.note, c.expected.note);
        EXPECT_EQ (event.velocity, c.expected.velocity);
        EXPECT_EQ (event.channel, c.expected.channel);
        EXPECT_EQ (event.on, c.expected.on);
        EXPECT_EQ (event.t, c.expected.t);
    }
}

TEST (Payloads, GuideBatchNeedsAnArrayAndStopsAtTheQueueLimit)
{
    // Starts with a stale event, so the first refused input also proves that a failed call empties
    // the output.
    std::vector<GuideEvent> out { GuideEvent {} };

    for (const char* notNotes : { R"({"n": 60})", R"(60)", R"("[]")", R"(null)" })
    {
        SCOPED_TRACE (notNotes);
        EXPECT_FALSE (guideEventsFromVar (json (notNotes), out));
        EXPECT_TRUE (out.empty());
    }
    EXPECT_FALSE (guideEventsFromVar (juce::var(), out));

    // The 7 is no object, yet it yields an event made of defaults instead of being skipped or
    // failing the batch.
    EXPECT_TRUE (guideEventsFromVar (json (R"([{"n": 60, "on": true, "t": 5}, 7, {"n": 60, "t": 9}])"), out));
    ASSERT_EQ (out.size(), 3u);
    EXPECT_TRUE (out[0].on);
    EXPECT_EQ (out[1].note, 0);
    EXPECT_EQ (out[1].channel, 2);
    EXPECT_EQ (out[2].t, 9.0);

    juce::Array<juce::var> many;
    // Of these 2000 the first 1023 are kept, so the last survivor has index and time 1022.
    for (int i = 0; i < 2000; ++i)
        many.add (json ((R"({"n": )" + std::to_string (i % 128) + R"(, "t": )" + std::to_string (i) + "}").c_str()));
    EXPECT_TRUE (guideEventsFromVar (juce::var (many), out));
    ASSERT_EQ (out.size(), 1023u);
    EXPECT_EQ (out.back().t, 1022.0);

    // An empty array is a valid batch: the call succeeds and clears what the previous one left.
    EXPECT_TRUE (guideEventsFromVar (json ("[]"), out));
    EXPECT_TRUE (out.empty());
}

TEST (Payloads, UiMessageTypes)
{
    struct Case { const char* json; UiMessageType type; };
    // Names match exactly, including case and spelling; a type that is not a string, or a message
    // that is no object, is ignored.
    const Case cases[] {
        { R"({"type": "resize", "w": 900})", UiMessageType::resize },
        { R"({"type": "maximise"})", UiMessageType::maximise },
        { R"({"type": "restore"})", UiMessageType::restore },
        { R"({"type": "guide", "notes": []})", UiMessageType::guide },
        { R"({"type": "guideOff"})", UiMessageType::guideOff },
        { R"({"type": "log", "msg": "started"})", UiMessageType::log },
        { R"({"type": "GuideOff"})", UiMessageType::ignored },
        { R"({"type": "maximize"})", UiMessageType::ignored },
        { R"({"type": 3})", UiMessageType::ignored },
        { R"({"notes": []})", UiMessageType::ignored },
        { R"(["guide"])", UiMessageType::ignored },
        { R"("guideOff")", UiMessageType::ignored },
        { R"(null)", UiMessageType::ignored },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        EXPECT_EQ (uiMessageType (json (c.json)), c.type);
    }
}

TEST (Payloads, IntegersConvertAsVarDoesWithoutWrapping)
{
    struct Case { juce::var value; int32_t expected; };
    // 5000000000 would wrap to 705032704 in 32 bits, so the expected INT_MAX shows that it is
    // limited instead. NaN has no nearest integer and becomes 0.
    const Case cases[] {
        { 42, 42 }, { -7.9, -7 }, { 7.9, 7 }, { juce::var ((juce::int64) 5000000000LL), INT_MAX },
        { juce::var ((juce::int64) -12), -12 }, { 1e300, INT_MAX }, { std::nan (""), 0 },
        { "33", 33 }, { true, 1 }, { juce::var(), 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value.toString());
        EXPECT_EQ (toInt32 (c.value), c.expected);
    }
}
