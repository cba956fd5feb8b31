/*
 * Turns the processor's records into juce::var objects and arrays for the page, and the page's
 * messages back into plain structs. Outgoing records keep their numbers as they are. Incoming
 * fields get a default when missing, and integers pass through toInt32, so an oversized number
 * ends at a limit. For a guide message the type is told first by uiMessageType, then
 * guideEventsFromVar converts its notes one by one through guideEventFromVar.
 */
#include "BridgePayloads.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
int32_t saturate (double value)
{
    // NaN must go first: it fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan (value))
        return 0;
    const double truncated = std::trunc (value);
    // Both int32 limits are exact as doubles, so these tests lose nothing: 3e9 gives 2147483647,
    // while -2.9 truncates to -2 and passes through to the cast.
    if (truncated <= static_cast<double> (std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (truncated >= static_cast<double> (std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t> (truncated);
}
} // namespace

int32_t toInt32 (const juce::var& value)
{
    if (value.isDouble())
        return saturate (static_cast<double> (value));
    // Going through double may round an integer above 2^53, but such a value saturates anyway.
    if (value.isInt64())
        return saturate (static_cast<double> (static_cast<juce::int64> (value)));
    return static_cast<int32_t> (static_cast<int> (value));
}

juce::var transportToVar (const TransportSnapshot& snapshot)
{
    // The var returned below takes a counted reference to this object, so nothing here deletes it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("t", snapshot.t);
    object->setProperty ("ppq", snapshot.ppq);
    object->setProperty ("bpm", snapshot.bpm);
    object->setProperty ("num", static_cast<int> (snapshot.num));
    object->setProperty ("den", static_cast<int> (snapshot.den));
    object->setProperty ("playing", snapshot.playing);
    object->setProperty ("host", snapshot.host);
    object->setProperty ("looping", snapshot.looping);
    object->setProperty ("loopStart", snapshot.loopStart);
    object->setProperty ("loopEnd", snapshot.loopEnd);
    return juce::var (object);
}

juce::var notesToVar (const NoteEvent* events, size_t count)
{
    // With count 0 the result is still an array, just an empty one, not a void var.
    juce::Array<juce::var> notes;
    notes.ensureStorageAllocated (static_cast<int> (count));
    for (size_t i = 0; i < count; ++i)
    {
        const auto& event = events[i];
        auto* object = new juce::DynamicObject();
        object->setProperty ("n", static_cast<int> (event.note));
        object->setProperty ("v", static_cast<int> (event.velocity));
        object->setProperty ("ch", static_cast<int> (event.channel));
        object->setProperty ("on", event.on);
        object->setProperty ("t", event.t);
        notes.add (juce::var (object));
    }
    return juce::var (std::move (notes));
}

juce::var notesToVar (const std::vector<NoteEvent>& events)
{
    return notesToVar (events.data(), events.size());
}

UiMessageType uiMessageType (const juce::var& message)
{
    if (! message.isObject())
        return UiMessageType::ignored;

    // A missing type becomes an empty string, which matches none of the names below. The
    // comparison is case-sensitive.
    const auto type = message.getProperty ("type", juce::var()).toString();
    if (type == "resize")   return UiMessageType::resize;
    if (type == "maximise") return UiMessageType::maximise;
    if (type == "restore")  return UiMessageType::restore;
    if (type == "guide")    return UiMessageType::guide;
    if (type == "guideOff") return UiMessageType::guideOff;
    if (type == "log")      return UiMessageType::log;
    return UiMessageType::ignored;
}

GuideEvent guideEventFromVar (const juce::var& note)
{
    // No range is enforced on the fields here: a velocity of 300 stays 300.
    GuideEvent event;
    event.note = toInt32 (note.getProperty ("n", 0));
    event.velocity = toInt32 (note.getProperty ("v", 0));
    event.channel = toInt32 (note.getProperty ("ch", 2));
    event.on = static_cast<bool> (note.getProperty ("on", false));
    event.t = static_cast<double> (note.getProperty ("t", 0.0));
    return event;
}

bool guideEventsFromVar (const juce::var& notes, std::vector<GuideEvent>& out, size_t limit)
{
    // Cleared before the array test, so a false return cannot leave notes from an earlier call.
    out.clear();
    const auto* array = notes.getArray();
    if (array == nullptr)
        return false;

    // With the limit at 1023, a message of 5000 notes converts its first 1023, which also bounds
    // the reserve below.
    const auto count = std::min (limit, static_cast<size_t> (array->size()));
    out.reserve (count);
    for (size_t i = 0; i < count; ++i)
        out.push_back (guideEventFromVar (array->getReference (static_cast<int> (i))));
    return true;
}
