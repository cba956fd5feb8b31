// The LV2 bundle in LV2 hosts that Debian ships, each run as a player would run it,
// under Xvfb with JACK's dummy driver:
// - jalv (the LV2 reference host, its GTK front end): loads the trainer from a saved
//   state, passes MIDI from a JACK sequencer through it unchanged, and opens its UI
//   with the page drawn at the size the state remembers; and, with JACK's transport
//   rolling under a timebase master, the page follows it and plays its guide part
//   out of the plug-in's MIDI output.
// - Ardour 7's engine (its Lua session tool, the engine without the window): a MIDI
//   track with the trainer as its instrument passes the sequencer's MIDI on to the
//   processor after it unchanged, and the session keeps the remembered size: saved,
//   opened again and saved once more, the trainer's state is the one it was given.
// A host that is not installed skips its test with a message; scripts/setup.sh
// installs them.

#include <gtest/gtest.h>

#include "hosting_test_support.h"
#include "screen_test_support.h"

#include <X11/Xatom.h>

#include <csignal>
#include <set>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace screen;

namespace
{
juce::String which (const juce::String& program)
{
    for (const auto& dir : juce::StringArray::fromTokens (juce::String (std::getenv ("PATH")), ":", ""))
        if (const auto file = juce::File (dir).getChildFile (program); file.existsAsFile())
            return file.getFullPathName();
    return {};
}

// A program of the test's own, started with the test's environment and ended with it.
struct Program
{
    explicit Program (const juce::StringArray& args, const juce::File& log)
    {
        // Everything the child needs is made before the fork: after it, only exec.
        std::vector<std::string> strings;
        for (const auto& a : args)
            strings.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& a : strings)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        const auto fd = ::open (log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

        pid = fork();
        if (pid == 0)
        {
            setpgid (0, 0);
            dup2 (fd, 1);
            dup2 (fd, 2);
            execvp (argv[0], argv.data());
            _exit (127);
        }
        ::close (fd);
    }

    ~Program() { stop(); }

    bool running() { return pid > 0 && waitpid (pid, nullptr, WNOHANG) == 0; }

    // SIGTERM, as a desktop's session ends a program, then SIGKILL after a grace.
    void stop (int graceMs = 5000)
    {
        if (pid <= 0)
            return;
        kill (pid, SIGTERM);
        for (int waited = 0; waited < graceMs && waitpid (pid, nullptr, WNOHANG) == 0; waited += 20)
            usleep (20000);
        if (waitpid (pid, nullptr, WNOHANG) == 0)
        {
            kill (-pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
        pid = -1;
    }

    pid_t pid = -1;
};

bool waitFor (const std::function<bool()>& done, int timeoutMs)
{
    for (int waited = 0; ! done(); waited += 50)
    {
        if (waited > timeoutMs)
            return false;
        usleep (50000);
    }
    return true;
}

juce::String run (const juce::StringArray& args)
{
    juce::ChildProcess child;
    if (! child.start (args, juce::ChildProcess::wantStdOut))
        return {};
    auto out = child.readAllProcessOutput();
    child.waitForProcessToFinish (5000);
    return out;
}

// The top-level window whose title is `title`, and its size; none when not mapped.
struct Window { ::Window id = 0; juce::Rectangle<int> bounds; };

Window findWindow (const juce::String& title)
{
    Window found;
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return found;
    ::Window root, parent, *kids = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &kids, &count))
    {
        for (unsigned int i = 0; i < count && found.id == 0; ++i)
        {
            char* name = nullptr;
            XWindowAttributes attributes;
            if (XFetchName (display, kids[i], &name) && name != nullptr)
            {
                if (juce::String (name) == title && XGetWindowAttributes (display, kids[i], &attributes)
                    && attributes.map_state == IsViewable)
                    found = { kids[i], { attributes.x, attributes.y, attributes.width, attributes.height } };
                XFree (name);
            }
        }
        XFree (kids);
    }
    XCloseDisplay (display);
    return found;
}

// A folder for the host's world: the bundle under test and LV2's own bundles of
// ontologies, and nothing else that is installed (another copy of the trainer).
juce::File lv2World (const juce::File& scratch)
{
    auto world = scratch.getChildFile ("lv2");
    world.createDirectory();
    hosting::bundle (hosting::Format::lv2).createSymbolicLink (world.getChildFile ("VantorelTrainer.lv2"), true);
    for (const auto& ontology : juce::File ("/usr/lib/lv2").findChildFiles (juce::File::findDirectories, false, "*.lv2"))
        if (ontology.findChildFiles (juce::File::findFiles, true, "*.so").isEmpty())
            ontology.createSymbolicLink (world.getChildFile (ontology.getFileName()), true);
    return world;
}

// A saved state as jalv keeps one (jalv -l FOLDER reads FOLDER/state.ttl): the
// trainer's tree, the base64 text of the LV2 client's state property.
juce::File savedState (const juce::File& scratch, int w, int h)
{
    auto folder = scratch.getChildFile ("state");
    folder.createDirectory();
    juce::MemoryOutputStream tree;
    juce::ValueTree ("VantorelTrainer", { { "w", w }, { "h", h } }).writeToStream (tree);
    const juce::String uri (hosting::lv2Uri());
    folder.getChildFile ("manifest.ttl").replaceWithText (
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
        "<state.ttl> a pset:Preset ;\n\tlv2:appliesTo <" + uri + "> ;\n\trdfs:seeAlso <state.ttl> .\n");
    folder.getChildFile ("state.ttl").replaceWithText (
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
        "<> a pset:Preset ;\n\tlv2:appliesTo <" + uri + "> ;\n\tstate:state [\n\t\t<" + uri + ":StateString> \""
        + tree.getMemoryBlock().toBase64Encoding() + "\"\n\t] .\n");
    return folder;
}

struct Lv2Hosts : ::testing::Test
{
    void SetUp() override
    {
        if (juce::String (std::getenv ("DISPLAY")).isEmpty())
            GTEST_SKIP() << "needs a display (CTest runs it under Xvfb)";
        for (const auto* tool : { "jackd", "jack_lsp", "jack_connect", "jack_midiseq", "jack_midi_dump" })
            if (which (tool).isEmpty())
                GTEST_SKIP() << tool << " is not installed (package jackd2; scripts/setup.sh installs it)";

        // A home, a page storage and a JACK server of the test's own.
        scratch = juce::File::createTempFile ("vantorel-lv2-hosts");
        scratch.createDirectory();
        for (const auto& [name, dir] : { std::pair { "HOME", "home" }, { "XDG_DATA_HOME", "data" },
                                         { "XDG_CONFIG_HOME", "config" }, { "XDG_CACHE_HOME", "cache" } })
        {
            scratch.getChildFile (dir).createDirectory();
            setenv (name, scratch.getChildFile (dir).getFullPathName().toRawUTF8(), 1);
        }
        const auto server = "vantorel-" + juce::String (getpid());
        setenv ("JACK_DEFAULT_SERVER", server.toRawUTF8(), 1);
        setenv ("JACK_NO_START_SERVER", "1", 1);
        setenv ("LV2_PATH", lv2World (scratch).getFullPathName().toRawUTF8(), 1);

        jack = std::make_unique<Program> (juce::StringArray { "jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256" },
                                          scratch.getChildFile ("jackd.log"));
        ASSERT_TRUE (waitFor ([&] { return run ({ "jack_lsp" }).contains ("system:playback_1"); }, 10000))
            << "JACK's dummy server did not start: " << scratch.getChildFile ("jackd.log").loadFileAsString();
    }

    void TearDown() override
    {
        jack.reset();
        if (scratch.exists())
            scratch.deleteRecursively();
    }

    juce::File log (const char* name) const   { return scratch.getChildFile (name); }

    juce::File scratch;
    std::unique_ptr<Program> jack;
};

TEST_F (Lv2Hosts, JalvPassesMidiThroughAndShowsThePageAtTheSavedSize)
{
    if (which ("jalv.gtk3").isEmpty())
        GTEST_SKIP() << "jalv.gtk3 is not installed (package jalv; scripts/setup.sh installs it)";

    const auto state = savedState (scratch, 1200, 800);
    Program jalv ({ "jalv.gtk3", "--jack-name", "trainer", "--exact-jack-name", "--load", state.getFullPathName(), hosting::lv2Uri() },
                  log ("jalv.log"));
    const auto jalvSaid = [&] { return log ("jalv.log").loadFileAsString(); };

    // The plug-in's ports on JACK: MIDI in and out, two audio outputs.
    ASSERT_TRUE (waitFor ([&] { return run ({ "jack_lsp" }).contains ("trainer:out"); }, 20000)) << jalvSaid();
    const auto ports = run ({ "jack_lsp" });
    for (const auto* port : { "trainer:in", "trainer:out", "trainer:audio_out_1", "trainer:audio_out_2" })
        EXPECT_TRUE (ports.contains (port)) << port << " missing from " << ports;

    // MIDI through it: a JACK sequencer's loop of two notes in, what comes out dumped.
    Program dump ({ "jack_midi_dump", "-a" }, log ("dump.log"));
    ASSERT_TRUE (waitFor ([&] { return run ({ "jack_lsp" }).contains ("midi-monitor:input"); }, 10000));
    Program sequencer ({ "jack_midiseq", "sequencer", "24000", "0", "60", "6000", "12000", "64", "3000" }, log ("sequencer.log"));
    ASSERT_TRUE (waitFor ([&] { return run ({ "jack_lsp" }).contains ("sequencer:out"); }, 10000));
    run ({ "jack_connect", "trainer:out", "midi-monitor:input" });
    run ({ "jack_connect", "sequencer:out", "trainer:in" });

    // The window: jalv names it after the plug-in, and sizes it to the UI.
    Window window;
    ASSERT_TRUE (waitFor ([&] { window = findWindow ("Vantorel Trainer"); return window.id != 0; }, 20000)) << jalvSaid();

    // The web view helper from inside the bundle, under jalv.
    std::vector<int> helpers;
    ASSERT_TRUE (waitFor ([&] { helpers = children (jalv.pid, "vantorel-webvie"); return helpers.size() == 1; }, 20000)) << jalvSaid();
    EXPECT_EQ (juce::File ("/proc/" + juce::String (helpers[0]) + "/exe").getLinkedTarget(),
               hosting::module (hosting::Format::lv2).getSiblingFile ("vantorel-webview-helper").getLinkedTarget());

    // The page drawn, at the size the saved state remembers (jalv adds its menu bar above).
    juce::Image shot;
    const auto showsPage = [&]
    {
        window = findWindow ("Vantorel Trainer");
        shot = grab (window.bounds);
        return distinctColours (shot) > 20;
    };
    EXPECT_TRUE (waitFor (showsPage, 30000)) << "jalv's window shows no page";
    usleep (1500000);   // settled, for the picture
    showsPage();
    keepPicture (shot, "jalv-editor-xvfb.png");
    EXPECT_EQ (window.bounds.getWidth(), 1200);
    EXPECT_GE (window.bounds.getHeight(), 800);
    EXPECT_LT (window.bounds.getHeight(), 800 + 60);

    // Every note came out as it went in: note-ons and note-offs of 60 and 64,
    // velocity 64, channel 1, a loop every half second.
    usleep (1200000);
    const auto dumped = log ("dump.log").loadFileAsString();
    for (const auto* message : { "90 3c 40", "80 3c 40", "90 40 40", "80 40 40" })
        EXPECT_TRUE (dumped.contains (message)) << message << " did not come out; out came:\n" << dumped;
    int noteOns = 0, others = 0;
    for (const auto& line : juce::StringArray::fromLines (dumped))
    {
        if (line.trim().isEmpty())
            continue;
        const auto bytes = line.fromFirstOccurrenceOf (": ", false, false).upToFirstOccurrenceOf (" note", false, false).trim();
        if (bytes == "90 3c 40" || bytes == "90 40 40")
            ++noteOns;
        else if (bytes != "80 3c 40" && bytes != "80 40 40")
            ++others;
    }
    EXPECT_GE (noteOns, 2) << dumped;
    EXPECT_EQ (others, 0) << "something else came out:\n" << dumped;

    // Quitting jalv takes the helper with it.
    jalv.stop();
    EXPECT_TRUE (waitFor ([&] { return ::kill (helpers[0], 0) != 0; }, 10000)) << "the helper outlived jalv";
    EXPECT_FALSE (jalvSaid().containsIgnoreCase ("error")) << jalvSaid();
}
// The page's local storage as the helper's web engine keeps it (an SQLite table of
// keys and UTF-16 values, one file for the page's origin), written before the page
// first opens: a player who left the trainer on a chart in Songs, following the
// host, with the guide part on.
void seedPageStorage (const juce::File& dataHome, const std::vector<std::pair<juce::String, juce::String>>& items)
{
    const auto folder = dataHome.getChildFile ("VantorelTrainer/WebKit/localstorage");
    folder.createDirectory();
    juce::String sql ("CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL);");
    for (const auto& [key, value] : items)
    {
        juce::String hex;
        for (auto* p = value.toUTF16().getAddress(); *p != 0; ++p)
            hex << juce::String::toHexString ((int) (*p & 0xff)).paddedLeft ('0', 2) << juce::String::toHexString ((int) (*p >> 8)).paddedLeft ('0', 2);
        sql << "INSERT INTO ItemTable VALUES ('" << key << "', X'" << hex << "');";
    }
    run ({ "sqlite3", folder.getChildFile ("vantorel_app_0.localstorage").getFullPathName(), sql });
}

TEST_F (Lv2Hosts, JalvFollowingJacksTransportPlaysTheGuidePartOut)
{
    for (const auto* tool : { "jalv.gtk3", "jack_transport", "sqlite3" })
        if (which (tool).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";

    seedPageStorage (scratch.getChildFile ("data"), {
        { "kvt.settings", "{}" },
        { "kvt.mode", "\"song\"" },
        { "kvt.levels", R"({"song":"s:weir:easy"})" },
        { "kvt.song", R"({"follow":true,"guide":true,"guideDuck":false,"guideVol":100,"loop":false})" } });
    const auto state = savedState (scratch, 1100, 760);
    Program jalv ({ "jalv.gtk3", "--jack-name", "trainer", "--exact-jack-name", "--load", state.getFullPathName(), hosting::lv2Uri() },
                  log ("jalv.log"));
    const auto jalvSaid = [&] { return log ("jalv.log").loadFileAsString(); };
    ASSERT_TRUE (waitFor ([&] { return run ({ "jack_lsp" }).contains ("trainer:out"); }, 20000)) << jalvSaid();
    Program dump ({ "jack_midi_dump", "-a" }, log ("dump.log"));
    ASSERT_TRUE (waitFor ([&] { return run ({ "jack_lsp" }).contains ("midi-monitor:input"); }, 10000));
    run ({ "jack_connect", "trainer:out", "midi-monitor:input" });
    Window window;
    ASSERT_TRUE (waitFor ([&] { window = findWindow ("Vantorel Trainer"); return window.id != 0 && distinctColours (grab (window.bounds)) > 20; }, 30000))
        << "jalv's window shows no page: " << jalvSaid();
    usleep (2000000);   // the page settles on its chart
    const auto quietBefore = log ("dump.log").loadFileAsString();

    // A timebase master that sets the tempo and rolls the transport, as a DAW's would.
    Program transport ({ "sh", "-c", "(echo master; echo 'tempo 120'; echo 'locate 0'; echo play; sleep 60) | jack_transport" }, log ("transport.log"));
    // The guide's chords: note-ons on channel 2, each chord at a time of its own.
    const auto guideChords = [&]
    {
        std::set<juce::String> times;
        for (const auto& line : juce::StringArray::fromLines (log ("dump.log").loadFileAsString()))
            if (line.fromFirstOccurrenceOf (": ", false, false).trim().startsWith ("91 "))
                times.insert (line.upToFirstOccurrenceOf (":", false, false).trim());
        return times.size();
    };
    EXPECT_TRUE (waitFor ([&] { return guideChords() >= 2; }, 20000))
        << "no guide part came out on channel 2 while JACK's transport rolled on; out came:\n" << log ("dump.log").loadFileAsString()
        << "\njack_transport said: " << log ("transport.log").loadFileAsString();
    EXPECT_FALSE (quietBefore.contains (": 91 ")) << "the guide played before the transport rolled:\n" << quietBefore;

    transport.stop();
    jalv.stop();
}

// The trainer's tree in an LV2 state file's text, as the client writes it.
juce::String stateTextFor (int w, int h)
{
    juce::MemoryOutputStream tree;
    juce::ValueTree ("VantorelTrainer", { { "w", w }, { "h", h } }).writeToStream (tree);
    return tree.getMemoryBlock().toBase64Encoding();
}

// The size in the trainer's property of an LV2 state file (-1 when unreadable).
std::pair<int, int> sizeInStateFile (const juce::File& file)
{
    const auto text = file.loadFileAsString().fromFirstOccurrenceOf (":StateString>", false, false)
                          .fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
    juce::MemoryBlock bytes;
    bytes.fromBase64Encoding (text);
    const auto tree = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
    return { (int) tree.getProperty ("w", -1), (int) tree.getProperty ("h", -1) };
}

// The trainer's state file that a saved Ardour session names (its newest).
juce::File ardourStateFile (const juce::File& session)
{
    juce::File newest;
    int newestNumber = -1;
    for (const auto& file : session.getChildFile ("plugins").findChildFiles (juce::File::findFiles, true, "state.ttl"))
    {
        const auto number = file.getParentDirectory().getFileName().fromFirstOccurrenceOf ("state", false, false).getIntValue();
        if (file.loadFileAsString().contains (hosting::lv2Uri()) && number > newestNumber)
            newest = file, newestNumber = number;
    }
    return newest;
}

juce::String runArdourLua (const juce::File& script, const juce::File& log)
{
    juce::ChildProcess ardour;
    if (! ardour.start (juce::StringArray { "timeout", "120", "ardour7-lua", script.getFullPathName() }))
        return {};
    const auto said = ardour.readAllProcessOutput();
    log.replaceWithText (said);
    return said;
}

TEST_F (Lv2Hosts, ArdoursEnginePassesMidiThroughAndItsSessionKeepsTheSavedSize)
{
    if (which ("ardour7-lua").isEmpty())
        GTEST_SKIP() << "ardour7-lua is not installed (package ardour; scripts/setup.sh installs it)";

    Program sequencer ({ "jack_midiseq", "sequencer", "24000", "0", "60", "6000", "12000", "64", "3000" }, log ("sequencer.log"));
    ASSERT_TRUE (waitFor ([&] { return run ({ "jack_lsp" }).contains ("sequencer:out"); }, 10000));

    // A new session: a MIDI track with the trainer as its instrument and Ardour's
    // own MIDI monitor after it, the sequencer into the track, the track
    // monitoring its input. What reached the monitor is printed, one event a line.
    const auto session = scratch.getChildFile ("session");
    const auto create = scratch.getChildFile ("create.lua");
    create.replaceWithText (R"(
AudioEngine:set_backend ("JACK", "", "")
local s = create_session (")" + session.getFullPathName() + R"(", "trainer", 48000)
assert (s, "no session")
local trainer = ARDOUR.LuaAPI.new_plugin_info (")" + juce::String (hosting::lv2Uri()) + R"(", ARDOUR.PluginType.LV2)
assert (not trainer:isnil (), "Ardour does not find the trainer")
print ("PLUGIN " .. trainer.name .. " / " .. trainer.creator .. " / " .. trainer.category)
local midi, audio = ARDOUR.DataType ("midi"), ARDOUR.DataType ("audio")
local track = s:new_midi_track (ARDOUR.ChanCount (midi, 1), ARDOUR.ChanCount (audio, 2), true, trainer, nil, nil, 1, "Trainer",
                                ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false):front ()
local route = track:to_route ()
print ("INSTRUMENT " .. route:the_instrument ():name ())
local monitor = ARDOUR.LuaAPI.new_luaproc (s, "ACE MIDI Monitor")
route:add_processor_by_index (monitor, 1, nil, true)
track:to_track ():monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
assert (route:input ():nth (0):connect ("sequencer:out") == 0, "no connection from the sequencer")
ARDOUR.LuaAPI.usleep (1500000)
local shm = monitor:to_insert ():plugin (0):to_luaproc ():shmem ()
local events = shm:to_int (1):array ()
for k = 1, 20 do
  if events[(k - 1) * 3 + 1] >= 0 then
    print (string.format ("EVENT %02x %02x %02x", events[(k - 1) * 3 + 1], events[(k - 1) * 3 + 2], events[(k - 1) * 3 + 3]))
  end
end
s:save_state ("", false, false, false, false, false)
close_session ()
)");
    const auto created = runArdourLua (create, log ("ardour-create.log"));
    EXPECT_TRUE (created.contains ("PLUGIN Vantorel Trainer / Vantorel / Instrument Plugin")) << created;
    EXPECT_TRUE (created.contains ("INSTRUMENT Vantorel Trainer")) << created;

    int notes = 0, others = 0;
    for (const auto& line : juce::StringArray::fromLines (created))
        if (line.startsWith ("EVENT "))
            (juce::StringArray { "90 3c 40", "80 3c 40", "90 40 40", "80 40 40" }.contains (line.substring (6)) ? notes : others)++;
    EXPECT_GE (notes, 4) << "the notes did not come through:\n" << created;
    EXPECT_EQ (others, 0) << "something else came through:\n" << created;

    // The session keeps the trainer's state in a state file of its own. Given
    // another size there, the trainer holds it after the session is opened again
    // (Ardour asks it for its state when it saves).
    auto saved = ardourStateFile (session);
    ASSERT_TRUE (saved.existsAsFile()) << "the session kept no state for the trainer";
    EXPECT_EQ (sizeInStateFile (saved), std::make_pair (1100, 760));
    saved.replaceWithText (saved.loadFileAsString().replace (stateTextFor (1100, 760), stateTextFor (1400, 900)));
    ASSERT_EQ (sizeInStateFile (saved), std::make_pair (1400, 900));

    const auto reopen = scratch.getChildFile ("reopen.lua");
    reopen.replaceWithText (R"(
AudioEngine:set_backend ("JACK", "", "")
local s = load_session (")" + session.getFullPathName() + R"(", "trainer")
assert (s, "the session does not open")
s:save_state ("", false, false, false, false, false)
print ("SAVED AGAIN")
close_session ()
)");
    const auto reopened = runArdourLua (reopen, log ("ardour-reopen.log"));
    EXPECT_TRUE (reopened.contains ("SAVED AGAIN")) << reopened;
    EXPECT_EQ (sizeInStateFile (ardourStateFile (session)), std::make_pair (1400, 900)) << ardourStateFile (session).getFullPathName();
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
