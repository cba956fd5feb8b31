// Opens the "Vantorel Trainer.vst3" editor (the built bundle, or the installed one
// that VANTOREL_VST3_BUNDLE names) the way a host does (JUCE's own VST3 hosting,
// under Xvfb): the web view helper must start from inside the bundle, bring up
// the engine, show the page, and go away with the editor.
// The plug-in's copy of JUCE runs its timers and messages through the host's
// run loop here, as it does in any VST3 host on Linux.

#include <gtest/gtest.h>

#include "hosting_test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dirent.h>
#include <fstream>
#include <set>
#include <unistd.h>

namespace
{
std::vector<int> children (int parent, const std::string& name)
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

bool runUntil (const std::function<bool()>& done, int timeoutMs)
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
juce::Image grab (juce::Rectangle<int> bounds)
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
size_t distinctColours (const juce::Image& image)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return colours.size();
}

TEST (Vst3Editor, OpensWithTheHelperFromTheBundleAndClosesItAgain)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, hosting::bundle().getFullPathName());
    ASSERT_EQ (found.size(), 1);

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);

    // The helper beside the module, then the engine's page process under it.
    std::vector<int> helpers;
    ASSERT_TRUE (runUntil ([&] { helpers = children (getpid(), "vantorel-webvie"); return helpers.size() == 1; }, 10000));
    EXPECT_EQ (juce::File ("/proc/" + juce::String (helpers[0]) + "/exe").getLinkedTarget(),
               hosting::module().getSiblingFile ("vantorel-webview-helper"));
    EXPECT_TRUE (runUntil ([&] { return children (helpers[0], "WebKitWebProces").size() == 1; }, 20000));

    // The page loads and draws: the editor shows more than its bare background. A
    // fresh profile on a busy machine can take a while.
    juce::Image shot;
    const auto showsPage = [&]
    {
        for (int tries = 0; tries < 60 && distinctColours (shot = grab (editor->getScreenBounds())) <= 20; ++tries)
            runUntil ([] { return false; }, 500);
        return distinctColours (shot) > 20;
    };
    EXPECT_TRUE (showsPage()) << "the editor shows no page";

    // A picture of the hosted editor once it has settled, for a person to look at.
    runUntil ([] { return false; }, 1000);
    showsPage();
    auto file = juce::File (VANTOREL_SOURCE_DIR).getChildFile ("test-output/vst3-editor-xvfb.png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (shot, stream);

    editor.reset();
    EXPECT_TRUE (runUntil ([] { return children (getpid(), "vantorel-webvie").empty(); }, 20000))
        << "the helper outlived its editor";
    instance.reset();
}

} // namespace

int main (int argc, char** argv)
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    auto profile = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantorel-vst3-" + juce::String (getpid()));
    setenv ("XDG_DATA_HOME", profile.getFullPathName().toRawUTF8(), 1);

    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        result = RUN_ALL_TESTS();
    }
    profile.deleteRecursively();
    return result;
}
