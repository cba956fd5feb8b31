#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

#include "NoteEvents.h"

// Conversions between the processor's records and the values that cross the
// bridge to the page (juce::var, which the web view turns into JSON and back).

// The integer value of a var as juce::var converts it (fractions truncate toward
// zero), except that numbers beyond the 32-bit range saturate instead of wrapping.
int32_t toInt32 (const juce::var& value);

// The "transport" event: t, ppq, bpm (numbers), num, den (integers), playing,
// host, looping (booleans), loopStart, loopEnd (numbers), in that order.
juce::var transportToVar (const TransportSnapshot& snapshot);

// The "midi" event: one object per note with n, v, ch (integers), on (boolean)
// and t (number), in the notes' order.
juce::var notesToVar (const NoteEvent* events, size_t count);
juce::var notesToVar (const std::vector<NoteEvent>& events);

// The kinds of "ui" message the page sends. Anything else is `ignored`.
enum class UiMessageType { ignored, resize, maximise, restore, guide, guideOff, log };

// The message's "type"; `ignored` for an unknown type, a missing one, or a
// message that is not an object.
UiMessageType uiMessageType (const juce::var& message);

// One guide note object: n (0), v (0), ch (2), on (false), t (0) with the
// defaults in brackets for missing fields. A value that is not an object gives
// the defaults.
GuideEvent guideEventFromVar (const juce::var& note);

// The "notes" of a "guide" message, converted in order into `out` (cleared
// first). Only the first `limit` notes are converted, as no more can wait in the
// guide queue at once. Returns false, leaving `out` empty, when `notes` is not an
// array.
bool guideEventsFromVar (const juce::var& notes, std::vector<GuideEvent>& out, size_t limit = 1023);
