// The editor: a web page in a browser view, bound to the parameters through named relays.
#pragma once

#include "plugin/PluginProcessor.h"
#include "ui/EditorSize.h"
#include "ui/WebsiteLink.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

namespace feedback::ui
{
inline constexpr const char* buildVersion = "1.260704";
inline constexpr const char* productVersion = "1.0.0";

// Slider relay names and the parameters they bind, in the order the page's "defaults" lists them.
struct SliderBinding
{
    const char* relayName;
    const char* parameterId;
};

inline constexpr std::array<SliderBinding, 9> sliderBindings{ {
    { "feedback", plugin::ParameterIds::feedbackAmount },
    { "sensitivity", plugin::ParameterIds::sensitivity },
    { "attack", plugin::ParameterIds::attack },
    { "release", plugin::ParameterIds::release },
    { "stability", plugin::ParameterIds::stability },
    { "growl", plugin::ParameterIds::growl },
    { "wander", plugin::ParameterIds::wander },
    { "mix", plugin::ParameterIds::mix },
    { "output", plugin::ParameterIds::outputGain },
} };

inline constexpr const char* harmonicRelayName = "harmonic";

// Message thread only. Member order is construction order: the size setting, relays and the website link, then the
// browser whose options refer to them, then the attachments; destruction runs in reverse. The browser itself is created
// only once the editor is on screen: it starts the web engine's helper process, which a host that merely
// creates the editor to ask about it (JUCE's LV2 manifest helper does, at build time, without a display)
// must not pay for or be brought down by.
class PluginEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    // The size choice is kept in `sizeSetting`'s file; tests give one of their own.
    explicit PluginEditor (plugin::PluginProcessor& processorToEdit,
                           EditorSizeSetting sizeSetting = EditorSizeSetting{});
    ~PluginEditor() override;

    void resized() override;
    void parentHierarchyChanged() override;
    void visibilityChanged() override;

    // For tests that drive the page from outside; valid once the editor has been shown.
    juce::WebBrowserComponent& getBrowser() noexcept
    {
        return *webView;
    }

    bool hasBrowser() const noexcept
    {
        return webView != nullptr;
    }

    // The size chosen on the panel, in percent of 900 x 406: the editor is that much larger, and the page
    // inside it drawn that much larger, on top of any scale the host applies to the editor.
    int getEditorSize() const noexcept
    {
        return editorSize;
    }

    // Called with the id of each request the page sends to the editor, before it is answered (the opening
    // benchmark times the page's first one).
    std::function<void (const juce::String& eventId)> onPageRequest;

private:
    void timerCallback() override;
    void handleRequestVersion (const juce::var& payload);
    void handleRequestDefaults (const juce::var& payload);
    void handleRequestEditorSize (const juce::var& payload);
    void handleSetEditorSize (const juce::var& payload);
    void applyEditorSize (int percent);
    void layOutBrowser();
    juce::WebBrowserComponent::Options makeBrowserOptions();
    void attachParameters();
    void createBrowserOnceShown();

    plugin::PluginProcessor& processor;
    EditorSizeSetting sizeSetting;
    int editorSize = defaultEditorSize;

    juce::WebSliderRelay feedbackRelay{ sliderBindings[0].relayName };
    juce::WebSliderRelay sensitivityRelay{ sliderBindings[1].relayName };
    juce::WebSliderRelay attackRelay{ sliderBindings[2].relayName };
    juce::WebSliderRelay releaseRelay{ sliderBindings[3].relayName };
    juce::WebSliderRelay stabilityRelay{ sliderBindings[4].relayName };
    juce::WebSliderRelay growlRelay{ sliderBindings[5].relayName };
    juce::WebSliderRelay wanderRelay{ sliderBindings[6].relayName };
    juce::WebSliderRelay mixRelay{ sliderBindings[7].relayName };
    juce::WebSliderRelay outputRelay{ sliderBindings[8].relayName };
    juce::WebComboBoxRelay harmonicRelay{ harmonicRelayName };
    WebsiteLink websiteLink;

    std::unique_ptr<juce::WebBrowserComponent> webView;

    std::unique_ptr<juce::WebSliderParameterAttachment> feedbackAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> sensitivityAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> attackAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> releaseAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> stabilityAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> growlAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> wanderAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> mixAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> outputAttachment;
    std::unique_ptr<juce::WebComboBoxParameterAttachment> harmonicAttachment;

    float lastSentPitch = -1.0f;
    float lastSentConfidence = -1.0f;
    int lastSentState = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};
} // namespace feedback::ui
