#include "TrainerProcessor.h"
#include "BridgePayloads.h"
#include "StateCheck.h"
#include "TrainerEditor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
const juce::Identifier stateType { "VantorelTrainer" };
const juce::Identifier widthKey { "w" };
const juce::Identifier heightKey { "h" };

double clockAt (int64_t samples, double rate)
{
    return static_cast<double> (samples) * 1000.0 / rate;
}

} // namespace

//==============================================================================
TrainerProcessor::TrainerProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

TrainerProcessor::~TrainerProcessor() = default;

const juce::String TrainerProcessor::getName() const { return "Vantorel Trainer"; }

void TrainerProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    samplesProcessed = 0;
    hostMidiReserved = wrapperType != wrapperType_Standalone;
}

void TrainerProcessor::releaseResources() {}

void TrainerProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();

    const int numSamples = buffer.getNumSamples();
    const double blockStart = clockAt (samplesProcessed, sampleRate);

    // JUCE's Standalone player hands us a MIDI buffer it never reserved, so the
    // first guide notes would grow it mid-song. It keeps its storage from block
    // to block: reserving once, in the first block after prepareToPlay, before
    // any note plays, is the one allocation made here (VST3 hosts reserve it).
    if (! hostMidiReserved)
    {
        midi.ensureSize (static_cast<size_t> (hostMidiBufferBytes));
        hostMidiReserved = true;
    }

    // Transport at the block's first sample.
    TransportSnapshot snapshot;
    snapshot.t = blockStart;
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            snapshot.host = true;
            snapshot.playing = position->getIsPlaying();
            if (const auto bpm = position->getBpm())
                snapshot.bpm = *bpm;
            if (const auto ppq = position->getPpqPosition())
                snapshot.ppq = *ppq;
            if (const auto signature = position->getTimeSignature())
            {
                snapshot.num = signature->numerator;
                snapshot.den = signature->denominator;
            }
            if (const auto loop = position->getLoopPoints())
            {
                snapshot.looping = position->getIsLooping();
                snapshot.loopStart = loop->ppqStart;
                snapshot.loopEnd = loop->ppqEnd;
            }
        }
    }
    transport.publish (snapshot);

    // The editor hears of a transport that started, stopped, moved while stopped
    // or changed tempo, signature or loop; while it plays the editor follows it on
    // its own timer.
    bool news = ! sameTransportState (snapshot, lastTransport);
    lastTransport = snapshot;

    // Capture note-ons and note-offs (a note-on with velocity 0 is an off).
    for (const auto metadata : midi)
    {
        if (metadata.numBytes < 3)
            continue;
        const auto status = metadata.data[0];
        const auto kind = status & 0xf0;
        if (kind != 0x80 && kind != 0x90)
            continue;

        NoteEvent event;
        event.note = metadata.data[1];
        event.velocity = metadata.data[2];
        event.channel = (status & 0x0f) + 1;
        event.on = kind == 0x90 && event.velocity > 0;
        event.t = clockAt (samplesProcessed + metadata.samplePosition, sampleRate);
        captured.push (event);   // a full queue drops the note
        news = true;
    }

    if (news)
        wakeup.signal();

    // A block without samples (some wrappers flush events that way) has nowhere
    // to put a guide note: the guide and its silencing wait for the next block.
    if (numSamples <= 0)
        return;

    const double blockEnd = clockAt (samplesProcessed + numSamples, sampleRate);

    // How many events we may add before the host's buffer would have to grow.
    int room = std::max (0, hostMidiBufferBytes - midi.data.size()) / bytesPerAddedEvent;

    if (guide.serveOffRequest())
        guideOffsOwed = true;

    // The note-offs of a guide-off go out before any newer guide note plays.
    if (guideOffsOwed)
        silenceGuide (midi, room);

    guide.takeQueued();
    if (! guideOffsOwed)
        playDueGuide (midi, blockStart, blockEnd, numSamples, room);

    samplesProcessed += numSamples;
}

void TrainerProcessor::silenceGuide (juce::MidiBuffer& midi, int& room)
{
    for (int channel = 0; channel < 16; ++channel)
    {
        for (int note = 0; note < 128; ++note)
        {
            auto& sounding = soundingGuide[static_cast<size_t> (channel)][static_cast<size_t> (note)];
            if (! sounding)
                continue;
            if (room == 0)
                return;   // the rest next block; guideOffsOwed stays set
            const uint8_t off[] = { static_cast<uint8_t> (0x80 + channel), static_cast<uint8_t> (note), 0 };
            midi.addEvent (off, 3, 0);
            sounding = false;
            --room;
        }
    }
    guideOffsOwed = false;
}

void TrainerProcessor::playDueGuide (juce::MidiBuffer& midi, double blockStart, double blockEnd, int numSamples, int& room)
{
    auto& waitingList = guide.waiting();
    auto kept = waitingList.begin();
    for (auto& waiting : waitingList)
    {
        const auto& event = waiting.event;
        if (event.t >= blockEnd || room == 0)   // without room, due notes play at the next block's start
        {
            *kept++ = waiting;
            continue;
        }

        // Past times (and anything odd) land on the block's first sample.
        const double offset = std::floor ((event.t - blockStart) * sampleRate / 1000.0);
        int position = 0;
        if (offset > 0.0)
            position = offset < static_cast<double> (numSamples - 1) ? static_cast<int> (offset) : std::max (0, numSamples - 1);

        const int channel = juce::jlimit (1, 16, static_cast<int> (event.channel));
        const int note = juce::jlimit (0, 127, static_cast<int> (event.note));
        auto& sounding = soundingGuide[static_cast<size_t> (channel - 1)][static_cast<size_t> (note)];

        if (event.on)
        {
            const int velocity = juce::jlimit (1, 127, static_cast<int> (event.velocity));
            const uint8_t on[] = { static_cast<uint8_t> (0x90 + channel - 1), static_cast<uint8_t> (note), static_cast<uint8_t> (velocity) };
            midi.addEvent (on, 3, position);
            sounding = true;
        }
        else
        {
            const uint8_t off[] = { static_cast<uint8_t> (0x80 + channel - 1), static_cast<uint8_t> (note), 0 };
            midi.addEvent (off, 3, position);
            sounding = false;
        }
        --room;
    }
    waitingList.erase (kept, waitingList.end());
}

//==============================================================================
void TrainerProcessor::drainCapturedNotes (std::vector<NoteEvent>& out)
{
    captured.drainInto (out);
}

TransportSnapshot TrainerProcessor::readTransport()
{
    return transport.read();
}

int TrainerProcessor::pushGuideEvents (const GuideEvent* events, int count)
{
    return guide.push (events, count);
}

void TrainerProcessor::requestGuideOff()
{
    guide.requestOff();
}

void TrainerProcessor::rememberEditorSize (int width, int height) noexcept
{
    editorWidth.store (width);
    editorHeight.store (height);
}

juce::Point<int> TrainerProcessor::getRememberedEditorSize() const noexcept
{
    return { static_cast<int> (editorWidth.load()), static_cast<int> (editorHeight.load()) };
}

//==============================================================================
double TrainerProcessor::getTailLengthSeconds() const { return 0.0; }
bool TrainerProcessor::acceptsMidi() const { return true; }
bool TrainerProcessor::producesMidi() const { return true; }

juce::AudioProcessorEditor* TrainerProcessor::createEditor() { return new TrainerEditor (*this); }
bool TrainerProcessor::hasEditor() const { return true; }

int TrainerProcessor::getNumPrograms() { return 1; }
int TrainerProcessor::getCurrentProgram() { return 0; }
void TrainerProcessor::setCurrentProgram (int) {}
// Hosts list the one program in their preset menus: it needs a name.
const juce::String TrainerProcessor::getProgramName (int) { return "Default"; }
void TrainerProcessor::changeProgramName (int, const juce::String&) {}

void TrainerProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state (stateType);
    state.setProperty (widthKey, static_cast<int> (editorWidth.load()), nullptr);
    state.setProperty (heightKey, static_cast<int> (editorHeight.load()), nullptr);

    destData.reset();
    juce::MemoryOutputStream stream (destData, false);
    state.writeToStream (stream);
}

void TrainerProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    const auto size = static_cast<size_t> (sizeInBytes);
    if (! isWholeValueTree (data, size))
        return;

    const auto state = juce::ValueTree::readFromData (data, size);
    if (! state.isValid() || ! state.hasType (stateType))
        return;

    editorWidth.store (toInt32 (state.getProperty (widthKey, 1100)));
    editorHeight.store (toInt32 (state.getProperty (heightKey, 760)));
}

bool TrainerProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::stereo()
        || output == juce::AudioChannelSet::mono()
        || output.isDisabled();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TrainerProcessor();
}
