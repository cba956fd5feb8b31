// The host's transport as LV2 hosts send it (time:Position events, only when it
// changes), as the LV2 client's play head reads it (Lv2Transport), and as it
// reaches the processor's transport snapshot for the page: the same snapshot a
// VST3 host's play head gives.
#include <gtest/gtest.h>

#include "Lv2Transport.h"
#include "TrainerProcessor.h"

#include <lv2/atom/forge.h>
#include <lv2/time/time.h>

#include <map>
#include <string>

namespace
{
constexpr double rate = 48000.0;

// A host's URID map.
struct UridMap
{
    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& uris = static_cast<UridMap*> (handle)->uris;
        return uris.emplace (uri, (LV2_URID) uris.size() + 1).first->second;
    }
    std::map<std::string, LV2_URID> uris;
    LV2_URID_Map feature { this, map };
    LV2_URID operator() (const char* uri) { return map (this, uri); }
};

// A time:Position object as a host forges it: each field a key and an atom.
struct Forged
{
    explicit Forged (UridMap& m) : map (m)
    {
        lv2_atom_forge_init (&forge, &map.feature);
        lv2_atom_forge_set_buffer (&forge, buffer, sizeof (buffer));
        lv2_atom_forge_object (&forge, &frame, 0, map (LV2_TIME__Position));
    }
    Forged& key (const char* uri)           { lv2_atom_forge_key (&forge, map (uri)); return *this; }
    Forged& asFloat (const char* uri, float v)   { key (uri); lv2_atom_forge_float (&forge, v); return *this; }
    Forged& asDouble (const char* uri, double v) { key (uri); lv2_atom_forge_double (&forge, v); return *this; }
    Forged& asLong (const char* uri, int64_t v)  { key (uri); lv2_atom_forge_long (&forge, v); return *this; }
    Forged& asInt (const char* uri, int32_t v)   { key (uri); lv2_atom_forge_int (&forge, v); return *this; }
    const LV2_Atom& atom()
    {
        lv2_atom_forge_pop (&forge, &frame);
        return *reinterpret_cast<const LV2_Atom*> (buffer);
    }

    UridMap& map;
    LV2_Atom_Forge forge;
    LV2_Atom_Forge_Frame frame;
    alignas (8) uint8_t buffer[512] {};
};

// What jalv sends from a JACK transport with bars and beats, and Ardour from its
// tempo map: the bar (from 0) and the beat in it, no time:beat.
Lv2TimePosition barAndBeat (double speed, int64_t bar, double barBeat, double bpm = 120.0, double perBar = 4.0, int32_t unit = 4)
{
    Lv2TimePosition p;
    p.speed = speed;
    p.frame = 96000;
    p.bar = bar;
    p.barBeat = barBeat;
    p.beatsPerBar = perBar;
    p.beatUnit = unit;
    p.beatsPerMinute = bpm;
    return p;
}

// The play head the LV2 client gives the processor, as the client drives it.
struct Lv2PlayHead : juce::AudioPlayHead
{
    Lv2Transport transport { rate };
    juce::Optional<PositionInfo> getPosition() const override { return transport.position(); }
};

struct Lv2Rig
{
    Lv2Rig()
    {
        processor.setPlayHead (&head);
        processor.prepareToPlay (rate, 512);
    }

    // One block as JUCE's LV2 client runs it: the block's position event, if
    // any, then the processor, then the play head moves on.
    TransportSnapshot run (int numSamples, const Lv2TimePosition* sent = nullptr, uint32_t atFrame = 0)
    {
        if (sent != nullptr)
            head.transport.take (*sent, atFrame);
        juce::AudioBuffer<float> audio (2, numSamples);
        juce::MidiBuffer midi;
        processor.processBlock (audio, midi);
        head.transport.advance ((uint32_t) numSamples);
        return processor.readTransport();
    }

    Lv2PlayHead head;
    TrainerProcessor processor;
};
} // namespace

TEST (Lv2Transport, ReadsPositionsInTheAtomsEachHostWrites)
{
    UridMap map;
    const Lv2TimeUrids urids (map.feature);

    // jalv from a JACK transport with bars and beats; Ardour writes the same fields.
    auto jalv = Forged (map).asLong (LV2_TIME__frame, 96000).asFloat (LV2_TIME__speed, 1.0f)
                            .asFloat (LV2_TIME__barBeat, 1.5f).asLong (LV2_TIME__bar, 2).asInt (LV2_TIME__beatUnit, 4)
                            .asFloat (LV2_TIME__beatsPerBar, 4.0f).asFloat (LV2_TIME__beatsPerMinute, 120.0f);
    auto read = readTimePosition (jalv.atom(), urids);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->speed, 1.0);
    EXPECT_EQ (read->frame, std::optional<int64_t> (96000));
    EXPECT_EQ (read->bar, std::optional<int64_t> (2));
    EXPECT_EQ (read->barBeat, std::optional<double> (1.5));
    EXPECT_FALSE (read->beat.has_value());
    EXPECT_EQ (read->beatUnit, std::optional<int32_t> (4));
    EXPECT_EQ (read->beatsPerBar, std::optional<double> (4.0));
    EXPECT_EQ (read->beatsPerMinute, std::optional<double> (120.0));

    // JUCE's own LV2 hosting: time:beat as a double, and every number where it may.
    auto juceHost = Forged (map).asFloat (LV2_TIME__speed, 0.0f).asLong (LV2_TIME__bar, 1).asFloat (LV2_TIME__barBeat, 2.0f)
                                .asDouble (LV2_TIME__beat, 6.0).asInt (LV2_TIME__beatUnit, 8).asFloat (LV2_TIME__beatsPerBar, 6.0f)
                                .asFloat (LV2_TIME__beatsPerMinute, 90.0f);
    read = readTimePosition (juceHost.atom(), urids);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->speed, 0.0);
    EXPECT_EQ (read->beat, std::optional<double> (6.0));
    EXPECT_EQ (read->beatUnit, std::optional<int32_t> (8));
    EXPECT_FALSE (read->frame.has_value());

    // Numbers in other atoms than the usual ones still count; other atoms do not.
    auto odd = Forged (map).asDouble (LV2_TIME__speed, 1.0).asDouble (LV2_TIME__bar, 3.0).asInt (LV2_TIME__barBeat, 1)
                           .asLong (LV2_TIME__beatUnit, 4).asDouble (LV2_TIME__beatsPerBar, 3.0);
    odd.key (LV2_TIME__beatsPerMinute);
    lv2_atom_forge_string (&odd.forge, "fast", 4);
    read = readTimePosition (odd.atom(), urids);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->bar, std::optional<int64_t> (3));
    EXPECT_EQ (read->barBeat, std::optional<double> (1.0));
    EXPECT_EQ (read->beatUnit, std::optional<int32_t> (4));
    EXPECT_FALSE (read->beatsPerMinute.has_value());

    // Not a position at all: another object, or not an object.
    Forged other (map);
    other.forge.offset = 0;
    lv2_atom_forge_object (&other.forge, &other.frame, 0, map ("http://lv2plug.in/ns/ext/patch#Set"));
    EXPECT_FALSE (readTimePosition (other.atom(), urids).has_value());
    const LV2_Atom_Int number { { sizeof (int32_t), map (LV2_ATOM__Int) }, 7 };
    EXPECT_FALSE (readTimePosition (number.atom, urids).has_value());
}

TEST (Lv2Transport, NothingUntilTheHostSendsAPosition)
{
    Lv2Transport transport (rate);
    EXPECT_FALSE (transport.position().hasValue());
    transport.advance (512);
    EXPECT_FALSE (transport.position().hasValue());
}

TEST (Lv2Transport, PlacesEachHostsPositionInQuarterNotes)
{
    struct Case
    {
        const char* host;
        Lv2TimePosition sent;
        double ppq, barStart;
        int64_t bars;
        int num, den;
    };
    Lv2TimePosition qtractor;   // time:beat counts beats since bar 0's first
    qtractor.speed = 1.0;
    qtractor.beat = 9.5;
    qtractor.bar = 2;
    qtractor.barBeat = 1.5;
    qtractor.beatsPerBar = 4.0;
    qtractor.beatUnit = 4;
    qtractor.beatsPerMinute = 120.0;
    auto sixEight = qtractor;    // in 6/8 a beat is an eighth note
    sixEight.beat = 9.0;
    sixEight.beatsPerBar = 6.0;
    sixEight.beatUnit = 8;

    const Case cases[] {
        { "bar and beat in 4/4", barAndBeat (1.0, 2, 1.5), 9.5, 8.0, 2, 4, 4 },
        { "time:beat in 4/4", qtractor, 9.5, 8.0, 2, 4, 4 },
        { "time:beat in 6/8", sixEight, 4.5, 3.0, 1, 6, 8 },
        { "bar and beat in 6/8", barAndBeat (1.0, 1, 3.0, 120.0, 6.0, 8), 4.5, 3.0, 1, 6, 8 },
        { "bar and beat in 3/4, first beat", barAndBeat (0.0, 0, 0.0, 90.0, 3.0, 4), 0.0, 0.0, 0, 3, 4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.host);
        Lv2Transport transport (rate);
        transport.take (c.sent, 0);
        const auto info = transport.position();
        ASSERT_TRUE (info.hasValue());
        EXPECT_DOUBLE_EQ (*info->getPpqPosition(), c.ppq);
        EXPECT_DOUBLE_EQ (*info->getPpqPositionOfLastBarStart(), c.barStart);
        EXPECT_EQ (*info->getBarCount(), c.bars);
        EXPECT_EQ (info->getTimeSignature()->numerator, c.num);
        EXPECT_EQ (info->getTimeSignature()->denominator, c.den);
        EXPECT_EQ (info->getIsPlaying(), c.sent.speed != 0.0);
    }
}

TEST (Lv2Transport, RunsOnBetweenPositionsAndHoldsWhileStopped)
{
    Lv2Transport transport (rate);
    transport.take (barAndBeat (1.0, 0, 3.5), 0);   // 120 bpm: two quarter notes a second
    for (int block = 0; block < 100; ++block)
        transport.advance (480);                      // one second in all

    auto info = transport.position();
    ASSERT_TRUE (info.hasValue());
    EXPECT_TRUE (info->getIsPlaying());
    EXPECT_NEAR (*info->getPpqPosition(), 5.5, 1.0e-9);
    EXPECT_EQ (*info->getBarCount(), 1);              // into the second bar
    EXPECT_NEAR (*info->getPpqPositionOfLastBarStart(), 4.0, 1.0e-9);
    EXPECT_EQ (*info->getTimeInSamples(), 96000 + 48000);
    EXPECT_DOUBLE_EQ (*info->getBpm(), 120.0);

    // Stopped, the transport stays where it is.
    transport.take (barAndBeat (0.0, 1, 1.5), 0);
    transport.advance (48000);
    info = transport.position();
    EXPECT_FALSE (info->getIsPlaying());
    EXPECT_DOUBLE_EQ (*info->getPpqPosition(), 5.5);
    EXPECT_EQ (*info->getTimeInSamples(), 96000);
}

TEST (Lv2Transport, APositionSentInsideABlockIsTakenBackToItsStart)
{
    Lv2Transport transport (rate);
    transport.take (barAndBeat (1.0, 1, 0.0), 480);   // bar 2 at 10 ms into the block
    const auto info = transport.position();
    EXPECT_NEAR (*info->getPpqPosition(), 4.0 - 0.02, 1.0e-9);
    EXPECT_EQ (*info->getTimeInSamples(), 96000 - 480);
}

TEST (Lv2Transport, EachPositionReplacesTheLastOneWhole)
{
    Lv2Transport transport (rate);
    transport.take (barAndBeat (1.0, 4, 0.0), 0);

    // JACK's transport without bars and beats: jalv sends the frame and the speed only.
    Lv2TimePosition frameOnly;
    frameOnly.speed = 1.0;
    frameOnly.frame = 1000;
    transport.take (frameOnly, 0);
    transport.advance (512);

    const auto info = transport.position();
    ASSERT_TRUE (info.hasValue());
    EXPECT_TRUE (info->getIsPlaying());
    EXPECT_EQ (*info->getTimeInSamples(), 1512);
    EXPECT_FALSE (info->getPpqPosition().hasValue());
    EXPECT_FALSE (info->getBpm().hasValue());
    EXPECT_FALSE (info->getTimeSignature().hasValue());
    EXPECT_FALSE (info->getLoopPoints().hasValue());   // LV2 has no loop range to tell
}

// The processor's snapshot, block by block, from a host that sends positions
// only when its transport changes.
TEST (Lv2Transport, ReachesTheProcessorsSnapshotEveryBlockAsAVst3HostsDoes)
{
    Lv2Rig rig;

    // No position yet: the page keeps its own clock.
    auto snapshot = rig.run (512);
    EXPECT_FALSE (snapshot.host);
    EXPECT_FALSE (snapshot.playing);
    EXPECT_EQ (snapshot.num, 4);

    // The host starts at bar 3 in 3/4 at 90 bpm...
    const auto start = barAndBeat (1.0, 2, 0.0, 90.0, 3.0, 4);
    snapshot = rig.run (512, &start);
    EXPECT_TRUE (snapshot.host);
    EXPECT_TRUE (snapshot.playing);
    EXPECT_DOUBLE_EQ (snapshot.ppq, 6.0);
    EXPECT_DOUBLE_EQ (snapshot.bpm, 90.0);
    EXPECT_EQ (snapshot.num, 3);
    EXPECT_EQ (snapshot.den, 4);
    EXPECT_FALSE (snapshot.looping);

    // ...and sends nothing more while it plays: the snapshot runs on with the clock.
    for (int block = 2; block < 10; ++block)
        snapshot = rig.run (512);
    EXPECT_TRUE (snapshot.host);
    EXPECT_TRUE (snapshot.playing);
    EXPECT_DOUBLE_EQ (snapshot.t, 9 * 512 * 1000.0 / rate);
    EXPECT_NEAR (snapshot.ppq, 6.0 + 8 * 512 / rate * 90.0 / 60.0, 1.0e-9);

    // It stops at bar 1: held there.
    const auto stop = barAndBeat (0.0, 0, 0.0, 90.0, 3.0, 4);
    rig.run (512, &stop);
    snapshot = rig.run (512);
    EXPECT_TRUE (snapshot.host);
    EXPECT_FALSE (snapshot.playing);
    EXPECT_DOUBLE_EQ (snapshot.ppq, 0.0);
}
