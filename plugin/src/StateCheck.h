#pragma once

#include <cstddef>

// Whether `data` begins with one complete juce::ValueTree as writeToStream
// writes it, checked before juce::ValueTree reads it. A project file can hold
// anything, and ValueTree's reader trusts the counts it finds: a damaged count
// makes it loop for billions of steps or reserve gigabytes, and a cut-off tree
// comes back half read. So every count must fit in the bytes that are left,
// every read must stay inside the data, and nesting is kept shallow. Bytes after
// the tree are not looked at.
//
// Used for the trainer's own state and, through the patched VST3 wrapper, for
// the wrapper's private state behind it.
bool isWholeValueTree (const void* data, size_t size) noexcept;
