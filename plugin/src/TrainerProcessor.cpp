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
    pendingGuide.reserve (pendingGuideRoom);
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

    // Transport at the block's first sample. The editor copies it under the same
    // lock; if it holds the lock right now, this block's snapshot is skipped.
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
    if (transportLock.tryEnter())
    {
        transport = snapshot;
        transportLock.exit();
    }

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

        const auto write = midiFifo.write (1);
        if (write.blockSize1 > 0)
            midiQueue[static_cast<size_t> (write.startIndex1)] = event;
    }

    // A block without samples (some wrappers flush events that way) has nowhere
    // to put a guide note: the guide and its silencing wait for the next block.
    if (numSamples <= 0)
        return;

    const double blockEnd = clockAt (samplesProcessed + numSamples, sampleRate);

    // How many events we may add before the host's buffer would have to grow.
    int room = std::max (0, hostMidiBufferBytes - midi.data.size()) / bytesPerAddedEvent;

    if (allNotesOffRequested.exchange (false))
    {
        const auto mark = guideOffMark.load();
        // Two requests can meet one block: the message thread may raise the flag
        // again after we took it but before we read the mark, and then we already
        // served the newer request. Serving it twice would silence notes that
        // were queued after it.
        if (mark != lastGuideOffMark)
        {
            lastGuideOffMark = mark;
            const auto firstKept = std::find_if (pendingGuide.begin(), pendingGuide.end(),
                                                 [mark] (const WaitingGuide& w) { return w.number >= mark; });
            pendingGuide.erase (pendingGuide.begin(), firstKept);

            if (mark > guideTaken)
            {
                const auto stale = static_cast<int> (std::min<uint64_t> (mark - guideTaken,
                                                                         static_cast<uint64_t> (guideFifo.getNumReady())));
                const auto read = guideFifo.read (stale);
                guideTaken += static_cast<uint64_t> (read.blockSize1 + read.blockSize2);
            }

            guideOffsOwed = true;
        }
    }

    // The note-offs of a guide-off go out before any newer guide note plays.
    if (guideOffsOwed)
        silenceGuide (midi, room);

    betweenGuideOffCheckAndTake();
    takeGuideQueue();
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

void TrainerProcessor::takeGuideQueue()
{
    const auto read = guideFifo.read (guideFifo.getNumReady());
    read.forEach ([this] (int index)
    {
        if (pendingGuide.size() < static_cast<size_t> (pendingGuideRoom))
            pendingGuide.push_back ({ guideQueue[static_cast<size_t> (index)], guideTaken });
        ++guideTaken;
    });
}

void TrainerProcessor::playDueGuide (juce::MidiBuffer& midi, double blockStart, double blockEnd, int numSamples, int& room)
{
    auto kept = pendingGuide.begin();
    for (auto& waiting : pendingGuide)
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
    pendingGuide.erase (kept, pendingGuide.end());
}

//==============================================================================
void TrainerProcessor::drainCapturedNotes (std::vector<NoteEvent>& out)
{
    const auto read = midiFifo.read (midiFifo.getNumReady());
    read.forEach ([this, &out] (int index) { out.push_back (midiQueue[static_cast<size_t> (index)]); });
}

TransportSnapshot TrainerProcessor::readTransport()
{
    const juce::SpinLock::ScopedLockType lock (transportLock);
    return transport;
}

int TrainerProcessor::pushGuideEvents (const GuideEvent* events, int count)
{
    int written = 0;
    for (int i = 0; i < count; ++i)
    {
        const auto write = guideFifo.write (1);
        if (write.blockSize1 == 0)
            continue;
        guideQueue[static_cast<size_t> (write.startIndex1)] = events[i];
        ++written;
    }
    guideWritten += static_cast<uint64_t> (written);
    return written;
}

void TrainerProcessor::requestGuideOff()
{
    guideOffMark.store (guideWritten);
    allNotesOffRequested.store (true);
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
