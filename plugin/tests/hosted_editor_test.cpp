// Opens the editors of "Vantorel Trainer.vst3" and "VantorelTrainer.lv2" (the
// built bundles, or the installed ones that VANTOREL_VST3_BUNDLE and
// VANTOREL_LV2_BUNDLE name) the way a host does (JUCE's own VST3 and LV2 hosting,
// under Xvfb): the web view helper must start from inside the bundle, bring up
// the engine, show the page, and go away with the editor. Every editor of the
// trainer in a host shares one helper, whichever module it belongs to.
// The plug-in's copy of JUCE runs its timers and messages through the host's
// run loop here (VST3), or in the host's idle calls to its UI (LV2), as it does
// in any host on Linux.

#include <gtest/gtest.h>

#include "hosting_test_support.h"
#include "screen_test_support.h"

#include <set>
#include <unistd.h>

namespace
{
using namespace screen;

std::unique_ptr<juce::AudioProcessorEditor> openEditor (juce::AudioPluginInstance& instance, juce::Point<int> at)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
    if (editor != nullptr)
    {
        editor->setTopLeftPosition (at);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }
    return editor;
}

juce::File helperOf (int pid)
{
    return juce::File ("/proc/" + juce::String (pid) + "/exe").getLinkedTarget();
}

using hosting::Format;

struct HostedEditor : ::testing::TestWithParam<Format> {};

INSTANTIATE_TEST_SUITE_P (Formats, HostedEditor, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (hosting::nameOf (info.param)); });

TEST_P (HostedEditor, OpensWithTheHelperFromTheBundleAndClosesItAgain)
{
    const auto format = GetParam();
    auto instance = hosting::load (format);
    ASSERT_NE (instance, nullptr);

    auto editor = openEditor (*instance, { 0, 0 });
    ASSERT_NE (editor, nullptr);

    // The helper beside the module, then the engine's page process under it.
    std::vector<int> helpers;
    ASSERT_TRUE (runUntil ([&] { helpers = children (getpid(), "vantorel-webvie"); return helpers.size() == 1; }, 10000));
    EXPECT_EQ (helperOf (helpers[0]), hosting::module (format).getSiblingFile ("vantorel-webview-helper"));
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
    keepPicture (shot, juce::String (format == Format::vst3 ? "vst3" : "lv2") + "-editor-xvfb.png");

    editor.reset();
    EXPECT_TRUE (runUntil ([] { return children (getpid(), "vantorel-webvie").empty(); }, 20000))
        << "the helper outlived its editor";
    instance.reset();
}

// A host with two LV2 instances and a VST3 of the trainer: two modules, each with
// its own copy of the helper from one build. Every editor is a view in one helper
// (one engine, one storage), the first module's; it goes with the last editor.
TEST (HostedEditors, EveryEditorOfTheTrainerInAHostSharesOneHelper)
{
    auto lv2First = hosting::load (Format::lv2), lv2Second = hosting::load (Format::lv2), vst3 = hosting::load (Format::vst3);
    ASSERT_TRUE (lv2First != nullptr && lv2Second != nullptr && vst3 != nullptr);

    auto first = openEditor (*lv2First, { 0, 0 });
    auto second = openEditor (*lv2Second, { 400, 200 });
    auto third = openEditor (*vst3, { 800, 100 });
    ASSERT_TRUE (first != nullptr && second != nullptr && third != nullptr);

    std::vector<int> helpers;
    ASSERT_TRUE (runUntil ([&] { helpers = children (getpid(), "vantorel-webvie"); return helpers.size() == 1; }, 10000));
    const std::set<juce::File> bundled { hosting::module (Format::lv2).getSiblingFile ("vantorel-webview-helper"),
                                         hosting::module (Format::vst3).getSiblingFile ("vantorel-webview-helper") };
    EXPECT_EQ (bundled.count (helperOf (helpers[0])), 1u) << helperOf (helpers[0]).getFullPathName();
    // All three views are up in it, and no second helper came.
    EXPECT_TRUE (runUntil ([&] { return children (helpers[0], "WebKitWebProces").size() == 3; }, 20000))
        << children (helpers[0], "WebKitWebProces").size() << " page processes";
    EXPECT_EQ (children (getpid(), "vantorel-webvie"), helpers);

    // Closing the first module's editors leaves the helper to the VST3's.
    first.reset();
    second.reset();
    runUntil ([] { return false; }, 1500);   // longer than the grace a helper let go gets
    EXPECT_EQ (children (getpid(), "vantorel-webvie"), helpers);
    EXPECT_EQ (children (helpers[0], "WebKitWebProces").size(), 1u);

    third.reset();
    EXPECT_TRUE (runUntil ([] { return children (getpid(), "vantorel-webvie").empty(); }, 20000))
        << "the helper outlived its editors";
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
