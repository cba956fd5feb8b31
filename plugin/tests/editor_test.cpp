// The editor's own logic, without a display: the page's "ui" messages, the
// sizes it takes, what it remembers in the processor, and the tick's draining.
// With no X server the web view stays an empty panel, which is exactly the
// fallback the editor must survive.

#include <gtest/gtest.h>

#include "TrainerEditor.h"
#include "TrainerProcessor.h"
#include "webview_test_support.h"

using testsupport::pumpFor;
using testsupport::pumpUntil;

#include <cstdlib>
#include <memory>

namespace
{
juce::var json (const char* text)
{
    return juce::JSON::parse (juce::String::fromUTF8 (text));
}

// What the editor queued for the audio thread, exactly as queued; a block then
// takes it off the queue, as the audio thread would.
std::vector<GuideEvent> takeGuideQueue (TrainerProcessor& p)
{
    auto queued = p.getGuideQueue().peekQueued();
    testsupport::runBlock (p, 480);
    return queued;
}

struct EditorTest : ::testing::Test
{
    TrainerProcessor processor;
    std::unique_ptr<TrainerEditor> editor;

    void SetUp() override
    {
        processor.prepareToPlay (48000.0, 480);
        editor = std::make_unique<TrainerEditor> (processor);
    }

    void TearDown() override
    {
        editor.reset();
    }

    juce::Point<int> size() const    { return { editor->getWidth(), editor->getHeight() }; }
    juce::Point<int> remembered()    { return processor.getRememberedEditorSize(); }
};

TEST_F (EditorTest, NoDisplayMeansAnEmptyPanelThatStillWorks)
{
    EXPECT_TRUE (juce::Desktop::getInstance().isHeadless());
    EXPECT_FALSE (editor->getWebView().isEngineRunning());

    bool answered = false, succeeded = true;
    editor->getWebView().evaluateJavascript ("1", [&] (bool ok, const juce::var&) { answered = true; succeeded = ok; });
    EXPECT_TRUE (answered);
    EXPECT_FALSE (succeeded);

    editor->timerCallback();   // sends nowhere, must not fail
    EXPECT_TRUE (editor->isResizable());
}

TEST_F (EditorTest, ResizeMessagesAreLimitedAndKeepMissingSides)
{
    struct Case { const char* message; juce::Point<int> expected; };
    const Case cases[] = {
        { R"({"type":"resize","w":600,"h":5000})",       { 720, 4096 } },
        { R"({"type":"resize","h":900})",                { 1100, 900 } },
        { R"({"type":"resize","w":1300})",               { 1300, 760 } },
        { R"({"type":"resize"})",                        { 1100, 760 } },
        { R"({"type":"resize","w":1000.9,"h":-3})",      { 1000, 480 } },
        { R"({"type":"resize","w":"1500","h":true})",    { 1500, 480 } },
        { R"({"type":"resize","w":1e12,"h":null})",      { 4096, 480 } },
        { R"({"type":"resize","w":[800],"h":{"a":1}})",  { 720, 480 } },
        // Not resize messages at all: nothing changes.
        { R"({"type":"Resize","w":800,"h":600})",        { 1100, 760 } },
        { R"({"w":800,"h":600})",                        { 1100, 760 } },
        { R"({"type":"log","msg":"hello"})",             { 1100, 760 } },
        { R"({"type":"log"})",                           { 1100, 760 } },
        { R"({"type":"somethingElse","w":800})",         { 1100, 760 } },
        { R"({"type":7,"w":800})",                       { 1100, 760 } },
        { R"("resize")",                                 { 1100, 760 } },
        { R"([{"type":"resize","w":800}])",              { 1100, 760 } },
        { R"(42)",                                       { 1100, 760 } },
        { R"(null)",                                     { 1100, 760 } },
    };

    for (const auto& c : cases)
    {
        editor->setSize (1100, 760);
        editor->handleUiMessage (json (c.message));
        EXPECT_EQ (size(), c.expected) << c.message;
        EXPECT_EQ (remembered(), c.expected) << c.message;
        EXPECT_EQ (processor.getGuideQueue().getNumQueued(), 0) << c.message;
        EXPECT_FALSE (processor.getGuideQueue().isOffRequestPending()) << c.message;
    }

    editor->handleUiMessage ({});   // a void var, as an emitEvent without payload arrives
    EXPECT_EQ (size(), juce::Point<int> (1100, 760));
}

TEST_F (EditorTest, GuideMessagesQueueWhatThePageSentWithDefaults)
{
    struct Case { const char* message; std::vector<GuideEvent> expected; };
    const Case cases[] = {
        { R"({"type":"guide","notes":[{"n":60}]})",
          { { 60, 0, 2, false, 0.0 } } },
        { R"({"type":"guide","notes":[{"n":64,"v":90,"ch":3,"on":true,"t":1234.5}]})",
          { { 64, 90, 3, true, 1234.5 } } },
        // Values are kept as sent; limits apply only when the note is played.
        { R"({"type":"guide","notes":[{"n":-5,"v":200,"ch":17,"on":1,"t":-10}]})",
          { { -5, 200, 17, true, -10.0 } } },
        // Mistyped fields convert the way a var does (fractions truncate).
        { R"({"type":"guide","notes":[{"n":61.9,"v":"80","ch":null,"on":"yes","t":"12.5"}]})",
          { { 61, 80, 0, true, 12.5 } } },
        // Elements that are not objects give all defaults.
        { R"({"type":"guide","notes":[5,"x",null]})",
          { { 0, 0, 2, false, 0.0 }, { 0, 0, 2, false, 0.0 }, { 0, 0, 2, false, 0.0 } } },
        { R"({"type":"guide","notes":[]})", {} },
        { R"({"type":"guide","notes":{"n":60}})", {} },
        { R"({"type":"guide","notes":"[{\"n\":60}]"})", {} },
        { R"({"type":"guide","notes":60})", {} },
        { R"({"type":"guide"})", {} },
    };

    for (const auto& c : cases)
    {
        editor->handleUiMessage (json (c.message));
        const auto queued = takeGuideQueue (processor);
        ASSERT_EQ (queued.size(), c.expected.size()) << c.message;
        for (size_t i = 0; i < queued.size(); ++i)
        {
            EXPECT_EQ (queued[i].note, c.expected[i].note) << c.message;
            EXPECT_EQ (queued[i].velocity, c.expected[i].velocity) << c.message;
            EXPECT_EQ (queued[i].channel, c.expected[i].channel) << c.message;
            EXPECT_EQ (queued[i].on, c.expected[i].on) << c.message;
            EXPECT_DOUBLE_EQ (queued[i].t, c.expected[i].t) << c.message;
        }
        EXPECT_EQ (size(), juce::Point<int> (1100, 760)) << c.message;
    }
}

TEST_F (EditorTest, GuideBatchesBeyondTheQueueAreCut)
{
    auto batch = [] (int from, int count)
    {
        juce::Array<juce::var> notes;
        for (int i = 0; i < count; ++i)
        {
            auto* note = new juce::DynamicObject();
            note->setProperty ("n", from + i);
            notes.add (juce::var (note));
        }
        auto* message = new juce::DynamicObject();
        message->setProperty ("type", "guide");
        message->setProperty ("notes", notes);
        return juce::var (message);
    };

    editor->handleUiMessage (batch (0, 2000));
    auto queued = takeGuideQueue (processor);
    ASSERT_EQ (queued.size(), 1023u);
    EXPECT_EQ (queued.front().note, 0);
    EXPECT_EQ (queued.back().note, 1022);

    // With 1000 already waiting, only 23 of the next batch find room.
    editor->handleUiMessage (batch (0, 1000));
    editor->handleUiMessage (batch (5000, 50));
    queued = takeGuideQueue (processor);
    ASSERT_EQ (queued.size(), 1023u);
    EXPECT_EQ (queued[1000].note, 5000);
    EXPECT_EQ (queued.back().note, 5022);
}

TEST_F (EditorTest, GuideOffSilencesWhatCameBeforeAndLetsLaterNotesPlay)
{
    // 48 kHz, 480-sample blocks: block k covers [10k, 10k + 10) ms.
    editor->handleUiMessage (json (R"({"type":"guide","notes":[{"n":60,"v":100,"on":true,"t":0}]})"));
    auto out = testsupport::runBlock (processor, 480);
    ASSERT_EQ (out.getNumEvents(), 1);

    editor->handleUiMessage (json (R"({"type":"guide","notes":[{"n":62,"v":100,"on":true,"t":50}]})"));
    editor->handleUiMessage (json (R"({"type":"guideOff"})"));
    EXPECT_TRUE (processor.getGuideQueue().isOffRequestPending());
    editor->handleUiMessage (json (R"({"type":"guide","notes":[{"n":64,"v":100,"on":true,"t":12}]})"));

    out = testsupport::runBlock (processor, 480);   // 10..20 ms
    std::vector<std::tuple<int, int, int, bool>> events;   // sample, channel, note, on
    for (const auto metadata : out)
    {
        const auto m = metadata.getMessage();
        events.emplace_back (metadata.samplePosition, m.getChannel(), m.getNoteNumber(), m.isNoteOn());
    }
    const std::vector<std::tuple<int, int, int, bool>> expected = { { 0, 2, 60, false }, { 96, 2, 64, true } };
    EXPECT_EQ (events, expected);

    // The note queued before the request (62 at 50 ms) is gone for good.
    for (int block = 0; block < 6; ++block)
        EXPECT_EQ (testsupport::runBlock (processor, 480).getNumEvents(), 0);
}

TEST_F (EditorTest, MaximiseRemembersTheSizeThatRestoreGoesBackTo)
{
    // Restore before any maximise: the initial restore size.
    editor->setSize (900, 600);
    editor->handleUiMessage (json (R"({"type":"restore"})"));
    EXPECT_EQ (size(), juce::Point<int> (1100, 760));

    // Without a display there is nothing to fill, so maximise keeps the size;
    // what matters here is which size each maximise remembers.
    editor->setSize (1000, 700);
    editor->handleUiMessage (json (R"({"type":"maximise"})"));
    editor->setSize (1300, 800);   // the host resized the maximised editor
    editor->handleUiMessage (json (R"({"type":"maximise"})"));
    editor->setSize (2000, 1200);
    editor->handleUiMessage (json (R"({"type":"restore"})"));
    EXPECT_EQ (size(), juce::Point<int> (1300, 800));
    EXPECT_EQ (remembered(), juce::Point<int> (1300, 800));
}

TEST (EditorOpening, StartsFromTheRememberedSizeWithinLimits)
{
    struct Case { int w, h; juce::Point<int> expected; };
    const Case cases[] = {
        { 1100, 760, { 1100, 760 } },
        { 1400, 900, { 1400, 900 } },
        { 5000, 300, { 4096, 480 } },
        { 100, 100, { 720, 480 } },
        { -1, 4097, { 720, 4096 } },
    };

    for (const auto& c : cases)
    {
        TrainerProcessor processor;
        processor.rememberEditorSize (c.w, c.h);
        TrainerEditor editor (processor);
        EXPECT_EQ (juce::Point<int> (editor.getWidth(), editor.getHeight()), c.expected) << c.w << "x" << c.h;
        EXPECT_EQ (processor.getRememberedEditorSize(), c.expected);
    }

    // A size that came from the host's saved state.
    TrainerProcessor source, restored;
    source.rememberEditorSize (1400, 900);
    juce::MemoryBlock state;
    source.getStateInformation (state);
    restored.setStateInformation (state.getData(), (int) state.getSize());
    TrainerEditor editor (restored);
    EXPECT_EQ (juce::Point<int> (editor.getWidth(), editor.getHeight()), juce::Point<int> (1400, 900));
}

TEST (EditorHostName, NamesTheLinuxHostsJuceDoesNotKnowByTheirProgram)
{
    struct Case { const char* fileName; const char* name; };
    const Case cases[] = {
        { "qtractor", "Qtractor" },
        { "jalv.gtk3", "Jalv" },
        { "jalv", "Jalv" },
        { "carla-bridge-native", "Carla" },
        { "MusE", "MusE" },
        { "vantorel_hosting_tests", "" },   // "your DAW" on the page
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (TrainerEditor::hostNameForProgram (c.fileName), juce::String (c.name)) << c.fileName;
}

TEST_F (EditorTest, EveryTickDrainsTheCaptureQueue)
{
    juce::MidiBuffer input;
    input.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
    input.addEvent (juce::MidiMessage::noteOff (1, 60), 20);
    testsupport::runBlock (processor, 480, input);
    ASSERT_EQ (processor.getCaptureQueue().getNumWaiting(), 2);

    editor->timerCallback();
    EXPECT_EQ (processor.getCaptureQueue().getNumWaiting(), 0);
}

TEST_F (EditorTest, NotesWakeTheEditorAndNothingElseDoesAtRest)
{
    pumpFor (200);   // the first tick
    const auto restingFrom = editor->getNumWakeups();
    pumpFor (1500);
    EXPECT_LE (editor->getNumWakeups() - restingFrom, 2) << "at rest the editor ticks once a second";

    // A note wakes it at once, long before its next tick.
    testsupport::runBlock (processor, 480, [] { juce::MidiBuffer b; b.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0); return b; }());
    EXPECT_TRUE (pumpUntil ([&] { return processor.getCaptureQueue().getNumWaiting() == 0; }, 100));

    // Blocks that bring neither notes nor a change of transport wake nothing.
    const auto signalled = processor.getWakeup().getNumSignalled();
    for (int i = 0; i < 50; ++i)
        testsupport::runBlock (processor, 480);
    EXPECT_EQ (processor.getWakeup().getNumSignalled(), signalled);
}

} // namespace

int main (int argc, char** argv)
{
    // Make sure no X server is found, whatever the environment says.
    setenv ("DISPLAY", ":65534", 1);
    unsetenv ("WAYLAND_DISPLAY");

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
