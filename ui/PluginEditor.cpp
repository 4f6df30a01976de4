// Builds the browser view with its relays and listeners, and streams telemetry to the page.
#include "ui/PluginEditor.h"

#include "ui/ResourceProvider.h"

namespace feedback::ui
{
// Binds the processor's parameters to a web page through relays, answers the page's events and
// reports telemetry to it. The constructor binds and sizes without a browser; the first component
// callback that finds the editor showing builds the view, and until then layout and the timer
// return early. Requests for version, defaults or size are each answered by an event carrying an
// object. The timer polls the processor's atomics and emits only on a change. Sizing, layout and
// the size reply share editorSize, so it must be set before the other two run.
PluginEditor::PluginEditor (plugin::PluginProcessor& processorToEdit, EditorSizeSetting sizeSettingToUse) :
    juce::AudioProcessorEditor (processorToEdit), processor (processorToEdit),
    sizeSetting (std::move (sizeSettingToUse))
{
    attachParameters();
    applyEditorSize (sizeSetting.load());
    startTimerHz (20);
}

// Both component callbacks lead here, since either being given a parent or being made visible can
// be the step that puts the editor on screen. The null test keeps later calls from replacing a
// page already loaded.
void PluginEditor::createBrowserOnceShown()
{
    if (webView != nullptr || !isShowing())
        return;

    webView = std::make_unique<juce::WebBrowserComponent> (makeBrowserOptions());
    addAndMakeVisible (*webView);
    // The editor got its size in the constructor, when there was no view to place, so without this
    // call the browser would keep empty bounds until the next resize.
    layOutBrowser();
    webView->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
}

void PluginEditor::parentHierarchyChanged()
{
    createBrowserOnceShown();
}

void PluginEditor::visibilityChanged()
{
    createBrowserOnceShown();
}

// The Timer base stops itself in its own destructor, after the members are gone; no tick can come
// in between, as both run on the message thread.
PluginEditor::~PluginEditor() = default;

juce::WebBrowserComponent::Options PluginEditor::makeBrowserOptions()
{
    auto options = juce::WebBrowserComponent::Options{};
#if JUCE_WINDOWS
    // JUCE uses WebView2 only when asked. Its user data folder otherwise defaults to a place
    // beside the host's executable, which is often not writable.
    options = options.withBackend (juce::WebBrowserComponent::Options::Backend::webview2)
                  .withWinWebView2Options (juce::WebBrowserComponent::Options::WinWebView2{}.withUserDataFolder (
                      juce::File::getSpecialLocation (juce::File::tempDirectory)));
#elif JUCE_LINUX
    // Our JUCE patch has WebKitGTK paint this colour (the page's own background) until the page's first frame,
    // where it painted white; JUCE's only option for a background colour is the WebView2 one.
    options = options.withWinWebView2Options (
        juce::WebBrowserComponent::Options::WinWebView2{}.withBackgroundColour (juce::Colour (0xff2a2a2a)));
#endif
    // Native integration is what lets relays and event listeners reach the page's script. The
    // listeners capture this, which holds because the editor owns the view.
    return options.withNativeIntegrationEnabled()
        .withOptionsFrom (feedbackRelay)
        .withOptionsFrom (sensitivityRelay)
        .withOptionsFrom (attackRelay)
        .withOptionsFrom (releaseRelay)
        .withOptionsFrom (stabilityRelay)
        .withOptionsFrom (growlRelay)
        .withOptionsFrom (wanderRelay)
        .withOptionsFrom (mixRelay)
        .withOptionsFrom (outputRelay)
        .withOptionsFrom (harmonicRelay)
        .withEventListener ("requestVersion", [this] (const juce::var& payload) { handleRequestVersion (payload); })
        .withEventListener ("requestDefaults", [this] (const juce::var& payload) { handleRequestDefaults (payload); })
        .withEventListener ("requestEditorSize",
                            [this] (const juce::var& payload) { handleRequestEditorSize (payload); })
        .withEventListener ("setEditorSize", [this] (const juce::var& payload) { handleSetEditorSize (payload); })
        .withEventListener (openWebsiteEvent, [this] (const juce::var& payload) { websiteLink.open (payload); })
        .withResourceProvider (
            [this] (const juce::String& path)
            {
                juce::ignoreUnused (this);
                return provideResource (path);
            });
}

void PluginEditor::attachParameters()
{
    auto& state = processor.parameterState;
    const auto attachSlider = [&state] (const char* id, juce::WebSliderRelay& relay)
    {
        // An unknown id gives a null attachment, leaving that relay unbound instead of
        // dereferencing null.
        auto* parameter = state.getParameter (id);
        return parameter != nullptr
                   ? std::make_unique<juce::WebSliderParameterAttachment> (*parameter, relay, state.undoManager)
                   : nullptr;
    };

    // Each index must match the one its relay was built with in the header: row 2 both names
    // attackRelay and picks its parameter here.
    feedbackAttachment = attachSlider (sliderBindings[0].parameterId, feedbackRelay);
    sensitivityAttachment = attachSlider (sliderBindings[1].parameterId, sensitivityRelay);
    attackAttachment = attachSlider (sliderBindings[2].parameterId, attackRelay);
    releaseAttachment = attachSlider (sliderBindings[3].parameterId, releaseRelay);
    stabilityAttachment = attachSlider (sliderBindings[4].parameterId, stabilityRelay);
    growlAttachment = attachSlider (sliderBindings[5].parameterId, growlRelay);
    wanderAttachment = attachSlider (sliderBindings[6].parameterId, wanderRelay);
    mixAttachment = attachSlider (sliderBindings[7].parameterId, mixRelay);
    outputAttachment = attachSlider (sliderBindings[8].parameterId, outputRelay);

    if (auto* mode = state.getParameter (plugin::ParameterIds::harmonicMode))
        harmonicAttachment =
            std::make_unique<juce::WebComboBoxParameterAttachment> (*mode, harmonicRelay, state.undoManager);
}

void PluginEditor::resized()
{
    layOutBrowser();
}

// The page is laid out at 900 x 406 CSS pixels whatever the size: the browser keeps that logical size and is
// drawn larger by a transform, which the web view turns into a crisp zoom of the page, not a stretched picture.
void PluginEditor::layOutBrowser()
{
    if (webView == nullptr)
        return;

    // Taken from editorSize, not from the component's width. At 150 the scale is 1.5, so bounds of
    // 900 x 406, set before the transform, cover 1350 x 609.
    const auto scale = static_cast<float> (editorSize) / 100.0f;
    webView->setTransform (juce::AffineTransform::scale (scale));
    webView->setBounds (0, 0, editorWidth, editorHeight);
}

// Through setSize, which each format's wrapper passes on to its host as a resize request, and the Standalone's
// window follows.
void PluginEditor::applyEditorSize (int percent)
{
    // Set before setSize, which calls resized() at once and so lays out the browser from this
    // value.
    editorSize = isEditorSize (percent) ? percent : defaultEditorSize;
    // Multiplying first keeps the integer division exact: 406 * 150 / 100 is 609, whereas 150 /
    // 100 alone would give 1.
    setSize (editorWidth * editorSize / 100, editorHeight * editorSize / 100);
    // setSize calls resized() only when the size really changes, so this covers the other case.
    layOutBrowser();
}

void PluginEditor::handleRequestEditorSize (const juce::var&)
{
    auto* size = new juce::DynamicObject();
    size->setProperty ("percent", editorSize);
    webView->emitEventIfBrowserIsVisible ("editorSize", juce::var (size));
}

void PluginEditor::handleSetEditorSize (const juce::var& payload)
{
    const auto percent = payload.getProperty ("percent", juce::var());
    // The type test comes first because a var holding the text "150" would also convert to 150.
    // The last comparison refuses fractions: 150.5 truncates to an offered 150 but differs from
    // 150.0.
    if ((percent.isInt() || percent.isInt64() || percent.isDouble()) && isEditorSize (static_cast<int> (percent))
        && juce::exactlyEqual (static_cast<double> (percent), static_cast<double> (static_cast<int> (percent))))
    {
        sizeSetting.store (static_cast<int> (percent));
        applyEditorSize (static_cast<int> (percent));
    }
    // Sent after a refusal too, so the page learns the size actually in force.
    handleRequestEditorSize ({});
}

void PluginEditor::handleRequestVersion (const juce::var&)
{
    // Calling an empty std::function throws, hence the test.
    if (onPageRequest != nullptr)
        onPageRequest ("requestVersion");
    auto* version = new juce::DynamicObject();
    version->setProperty ("version", buildVersion);
    version->setProperty ("productVersion", productVersion);
    webView->emitEventIfBrowserIsVisible ("version", juce::var (version));
}

void PluginEditor::handleRequestDefaults (const juce::var&)
{
    if (onPageRequest != nullptr)
        onPageRequest ("requestDefaults");
    auto* defaults = new juce::DynamicObject();
    // Defaults go out normalised to 0..1, keyed by relay name; the harmonic choice is not in this
    // table and so not in the reply.
    for (const auto& binding : sliderBindings)
        if (auto* parameter = processor.parameterState.getParameter (binding.parameterId))
            defaults->setProperty (binding.relayName, static_cast<double> (parameter->getDefaultValue()));
    webView->emitEventIfBrowserIsVisible ("defaults", juce::var (defaults));
}

void PluginEditor::timerCallback()
{
    if (webView == nullptr)
        return;

    // Relaxed loads order nothing between the three values, so one event may mix readings from
    // neighbouring updates.
    const float pitch = processor.telemetry.pitch.load (std::memory_order_relaxed);
    const float confidence = processor.telemetry.confidence.load (std::memory_order_relaxed);
    const int state = processor.telemetry.state.load (std::memory_order_relaxed);

    if (juce::approximatelyEqual (pitch, lastSentPitch) && juce::approximatelyEqual (confidence, lastSentConfidence)
        && state == lastSentState)
        return;

    lastSentPitch = pitch;
    lastSentConfidence = confidence;
    lastSentState = state;

    auto* debug = new juce::DynamicObject();
    debug->setProperty ("pitch", static_cast<double> (pitch));
    debug->setProperty ("confidence", static_cast<double> (confidence));
    debug->setProperty ("state", state);
    webView->emitEventIfBrowserIsVisible ("debug", juce::var (debug));
}
} // namespace feedback::ui
