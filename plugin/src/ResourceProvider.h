#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <vector>

// The page and its font are compiled into the module; the web view asks for
// them by URL path and gets a copy of the bytes with their MIME type.
struct ServedResource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

// MIME type for a file extension (compared in lower case).
juce::String mimeTypeForExtension (const juce::String& extension);

// Maps a request path to an embedded file: the query is ignored, leading slashes
// are dropped, the empty name means "index.html", and names compare exactly.
std::optional<ServedResource> provideResource (const juce::String& path);
