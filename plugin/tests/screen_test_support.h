#pragma once

// Shared by the tests that open the trainer's window in a host under Xvfb: the
// processes a host runs below it, and what the screen shows.

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dirent.h>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace screen
{
inline std::vector<int> children (int parent, const std::string& name)
{
    std::vector<int> pids;
    if (auto* dir = opendir ("/proc"))
    {
        while (auto* entry = readdir (dir))
        {
            const int pid = std::atoi (entry->d_name);
            std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
            std::string line;
            std::getline (stat, line);
            const auto open = line.find ('('), close = line.rfind (')');
            if (pid <= 0 || open == std::string::npos || close == std::string::npos || close + 4 >= line.size())
                continue;
            // Zombies count: a helper that ended but was never reaped is left behind too.
            if (std::atoi (line.c_str() + close + 4) == parent && line.compare (open + 1, name.size(), name) == 0)
                pids.push_back (pid);
        }
        closedir (dir);
    }
    return pids;
}

inline bool runUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

// What the screen shows in `bounds` (empty when there is no display).
inline juce::Image grab (juce::Rectangle<int> bounds)
{
    juce::Image image;
    if (auto* display = XOpenDisplay (nullptr))
    {
        if (auto* shot = XGetImage (display, DefaultRootWindow (display), bounds.getX(), bounds.getY(),
                                    (unsigned) bounds.getWidth(), (unsigned) bounds.getHeight(), AllPlanes, ZPixmap))
        {
            image = juce::Image (juce::Image::RGB, bounds.getWidth(), bounds.getHeight(), false);
            for (int y = 0; y < bounds.getHeight(); ++y)
                for (int x = 0; x < bounds.getWidth(); ++x)
                {
                    const auto p = XGetPixel (shot, x, y);
                    image.setPixelAt (x, y, juce::Colour ((juce::uint8) (p >> 16), (juce::uint8) (p >> 8), (juce::uint8) p));
                }
            XDestroyImage (shot);
        }
        XCloseDisplay (display);
    }
    return image;
}

// How many colours a sparse grid of the image's pixels shows.
inline size_t distinctColours (const juce::Image& image)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return colours.size();
}


// Writes `image` where a person looks at the tests' pictures (test-output/).
inline void keepPicture (const juce::Image& image, const juce::String& name)
{
    auto file = juce::File (VANTOREL_SOURCE_DIR).getChildFile ("test-output").getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}
} // namespace screen
