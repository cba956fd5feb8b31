#include "TrainerEditor.h"

#include "BridgePayloads.h"
#include "ResourceProvider.h"
#include "TrainerProcessor.h"

namespace
{
// The name the page gives the host in its texts ("Follow Ableton Live's
// transport"): the host's own, "Standalone" for our app, empty when unknown.
juce::String hostNameForPage (const TrainerProcessor& processor)
{
    if (processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        return "Standalone";
    const juce::PluginHostType host;
    if (host.type != juce::PluginHostType::UnknownHost)
        return host.getHostDescription();
    return TrainerEditor::hostNameForProgram (juce::File (juce::PluginHostType::getHostPath()).getFileName());
}

// The size to open at, read before anything can resize the editor: every
// resized() stores the editor's size in the processor.
juce::Point<int> rememberedSize (const TrainerProcessor& processor)
{
    const auto size = processor.getRememberedEditorSize();
    return { juce::jlimit (TrainerEditor::minWidth, TrainerEditor::maxWidth, size.x),
             juce::jlimit (TrainerEditor::minHeight, TrainerEditor::maxHeight, size.y) };
}
// The endings of the files the page opens as pieces (its file chooser's list).
bool opensAsPiece (const juce::File& file)
{
    for (auto* ending : { ".musicxml", ".xml", ".mxl", ".mid", ".midi" })
        if (file.getFileName().endsWithIgnoreCase (ending))
            return true;
    return false;
}
} // namespace

bool TrainerEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& path : files)
        if (opensAsPiece (juce::File (path)))
            return true;
    return false;
}

void TrainerEditor::filesDropped (const juce::StringArray& files, int, int)
{
    // One piece a drop, as in the page: the first file of a kind it opens.
    for (const auto& path : files)
        if (const juce::File file (path); opensAsPiece (file))
        {
            if (const auto payload = pieceFilePayload (file); payload.isObject())
                webView->emitEventIfBrowserIsVisible ("pieceFile", payload);
            return;
        }
}

juce::var TrainerEditor::pieceFilePayload (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};
    auto* object = new juce::DynamicObject();
    juce::var payload (object);
    const auto size = file.getSize();
    object->setProperty ("name", file.getFileName());
    object->setProperty ("size", (double) size);
    if (size <= pieceFileMaxBytes)
    {
        juce::MemoryBlock bytes;
        if (! file.loadFileAsData (bytes) || (juce::int64) bytes.getSize() > pieceFileMaxBytes)
            return {};
        object->setProperty ("size", (double) bytes.getSize());   // as read: the file may have changed meanwhile
        object->setProperty ("bytes", juce::Base64::toBase64 (bytes.getData(), bytes.getSize()));
    }
    return payload;
}

TrainerEditor::TrainerEditor (TrainerProcessor& owner)
    : TrainerEditor (owner, rememberedSize (owner))
{
}

TrainerEditor::TrainerEditor (TrainerProcessor& owner, juce::Point<int> openSize)
    : juce::AudioProcessorEditor (owner),
      processor (owner),
      webView (vantorel::WebView::create (makeWebViewOptions (*this)))
{
    drainedEvents.reserve (TrainerProcessor::captureSlots);

    addAndMakeVisible (*webView);
    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setSize (openSize.x, openSize.y);
    webView->goToURL (vantorel::WebView::getResourceProviderRoot());

   #if JUCE_LINUX
    if (const auto fd = processor.getWakeup().getFd(); fd >= 0)
    {
        juce::LinuxEventLoop::registerFdCallback (fd, [this] (int)
        {
            processor.getWakeup().clear();   // before taking the news: a note after this wakes us again
            forwardNews();
        });
        woken = true;
    }
   #endif
    // The first tick comes soon, and sends a transport; from then on the period
    // follows the host.
    startTimer (woken ? playingPeriodMs : timerPeriodMs);
}

TrainerEditor::~TrainerEditor()
{
    stopTimer();
   #if JUCE_LINUX
    if (woken)
        juce::LinuxEventLoop::unregisterFdCallback (processor.getWakeup().getFd());
   #endif
}

juce::String TrainerEditor::hostNameForProgram (const juce::String& fileName)
{
    // Linux hosts that JUCE 7 does not tell apart, by the start of their program's
    // file name ("jalv.gtk3", "qtractor"): the LV2 hosts a distribution ships.
    struct Program { const char* fileNameStart; const char* name; };
    static constexpr Program linuxHosts[] { { "qtractor", "Qtractor" }, { "jalv", "Jalv" }, { "carla", "Carla" },
                                            { "muse", "MusE" }, { "zrythm", "Zrythm" }, { "lmms", "LMMS" } };
    for (const auto& program : linuxHosts)
        if (fileName.startsWithIgnoreCase (program.fileNameStart))
            return program.name;
    return {};
}

juce::File TrainerEditor::getWebViewDataFolder()
{
   #if JUCE_WINDOWS
    return juce::File::getSpecialLocation (juce::File::windowsLocalAppData).getChildFile ("VantorelTrainer").getChildFile ("WebView2");
   #else
    return vantorel::WebView::getDefaultDataFolder();
   #endif
}

vantorel::WebView::Options TrainerEditor::makeWebViewOptions (TrainerEditor& editor)
{
    const auto dataFolder = getWebViewDataFolder();
    dataFolder.createDirectory();   // a failure shows up as storage that does not persist, nothing worse

    return vantorel::WebView::Options {}
        .withUserDataFolder (dataFolder)
        .withBackgroundColour (juce::Colour (backgroundColour))
        .withBuiltInErrorPageDisabled()
        .withNativeIntegrationEnabled()
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withResourceProvider ([] (const juce::String& path) -> std::optional<vantorel::WebView::Resource>
        {
            if (auto served = provideResource (path))
                return vantorel::WebView::Resource { std::move (served->data), served->mimeType };
            return std::nullopt;
        })
        .withInitialisationData ("host", "plugin")
        .withInitialisationData ("hostName", hostNameForPage (editor.processor))
        .withEventListener ("ui", [&editor] (const juce::var& message) { editor.handleUiMessage (message); });
}

//==============================================================================
void TrainerEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
}

void TrainerEditor::resized()
{
    webView->setBounds (0, 0, getWidth(), getHeight());
    processor.rememberEditorSize (getWidth(), getHeight());
}

void TrainerEditor::setScaleFactor (float newScale)
{
    juce::AudioProcessorEditor::setScaleFactor (newScale);
    webView->setScale (newScale);
}

void TrainerEditor::timerCallback()
{
    forwardNews();
}

bool TrainerEditor::transportDue (const TransportSnapshot& snapshot, const TransportSnapshot& lastSent,
                                  double msSinceSent, bool notesWaiting, bool woken) noexcept
{
    const bool due = ! woken ? msSinceSent >= playingPeriodMs - timerPeriodMs / 2
                             : snapshot.playing || msSinceSent >= restingPeriodMs - playingPeriodMs;
    return notesWaiting || due || ! sameTransportState (snapshot, lastSent);
}

void TrainerEditor::forwardNews()
{
    ++wakeups;
    drainedEvents.clear();
    processor.drainCapturedNotes (drainedEvents);

    // A block publishes its transport before its notes, so the snapshot read after
    // the drain is from the block of the newest note or a later one: sent ahead of
    // the batch, it lets the page place every note against the host position of
    // its own block (a host that just started, a loop that just wrapped).
    const auto snapshot = processor.readTransport();
    const auto now = juce::Time::getMillisecondCounterHiRes();
    const bool notesWaiting = ! drainedEvents.empty();
    if (transportDue (snapshot, lastSent, now - lastSentAt, notesWaiting, woken))
    {
        webView->emitEventIfBrowserIsVisible ("transport", transportToVar (snapshot));
        lastSent = snapshot;
        lastSentAt = now;
    }

    if (notesWaiting)
        webView->emitEventIfBrowserIsVisible ("midi", notesToVar (drainedEvents));

    if (woken)
    {
        const auto period = snapshot.playing ? playingPeriodMs : restingPeriodMs;
        if (getTimerInterval() != period)
            startTimer (period);
    }
}

//==============================================================================
void TrainerEditor::handleUiMessage (const juce::var& message)
{
    switch (uiMessageType (message))
    {
        case UiMessageType::resize:
        {
            const auto w = message.hasProperty ("w") ? toInt32 (message["w"]) : getWidth();
            const auto h = message.hasProperty ("h") ? toInt32 (message["h"]) : getHeight();
            setSize (juce::jlimit (minWidth, maxWidth, (int) w), juce::jlimit (minHeight, maxHeight, (int) h));
            break;
        }

        case UiMessageType::maximise:
            setMaximised (true);
            break;

        case UiMessageType::restore:
            setMaximised (false);
            break;

        case UiMessageType::guide:
        {
            // No more than the guide queue can hold at once is worth converting.
            std::vector<GuideEvent> notes;
            if (guideEventsFromVar (message["notes"], notes, TrainerProcessor::guideSlots - 1))
                processor.pushGuideEvents (notes.data(), (int) notes.size());
            break;
        }

        case UiMessageType::guideOff:
            processor.requestGuideOff();
            break;

        case UiMessageType::log:
            // The page logs once its start-up is done: it hears where the host
            // stands now rather than at the next resting tick.
            lastSentAt = -1.0e9;
            forwardNews();
            break;

        case UiMessageType::ignored:
            break;
    }
}

void TrainerEditor::setMaximised (bool shouldBeMaximised)
{
    if (shouldBeMaximised)
    {
        restoreWidth = getWidth();
        restoreHeight = getHeight();
    }

    // There is no portable way to maximise a host's window from inside its
    // plug-in view on Linux, so the editor sizes itself at once.
    if (shouldBeMaximised)
        fillDisplay();
    else
        setSize (restoreWidth, restoreHeight);
}

void TrainerEditor::fillDisplay()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds());
    if (display == nullptr)
        return;

    setSize (juce::jlimit (minWidth, maxWidth, display->userArea.getWidth() - 24),
             juce::jlimit (minHeight, maxHeight, display->userArea.getHeight() - 110));
}
