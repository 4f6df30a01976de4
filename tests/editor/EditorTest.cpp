// The real editor in a real window: WebKit loads the page from the resource provider and talks to the processor.
#include "EditorHarness.h"
#include "ScreenShots.h"

#include <gtest/gtest.h>

namespace feedback::test
{
namespace
{
    // The normalised value a knob shows, read from where its pointer dot is drawn.
    juce::String knobValueScript (const juce::String& label)
    {
        // The label's previous sibling is the dial. The pointer's offset from the centre becomes
        // an angle clockwise from the top (y is negated because it grows downwards in SVG), and
        // the travel from -135 to 135 degrees maps to 0 to 1: straight up gives 135 / 270 = 0.5. A
        // missing label gives -1, which fails the callers' comparisons, so they keep polling.
        return "(() => { const l = [...document.querySelectorAll('.knob-label')].find(e => e.textContent.trim() === '"
               + label
               + "'); if (!l) return -1; const svg = l.previousElementSibling.querySelector('svg');"
                 " const s = Number(svg.getAttribute('width')); const d = svg.querySelector('.knob-pointer');"
                 " const x = Number(d.getAttribute('cx')) - s / 2, y = Number(d.getAttribute('cy')) - s / 2;"
                 " return (Math.atan2(x, -y) * 180 / Math.PI + 135) / 270; })()";
    }

    juce::String dialScript (const juce::String& label)
    {
        // Does not check for a missing label, so call it once knobValueScript has found the same
        // one.
        return "[...document.querySelectorAll('.knob-label')].find(e => e.textContent.trim() === '" + label
               + "').previousElementSibling";
    }

    juce::File artefactFolder()
    {
        auto folder = juce::File (TOLVANE_TEST_ARTEFACTS);
        folder.createDirectory();
        return folder;
    }

    juce::String quoted (const juce::String& text)
    {
        return "'" + text.replace ("\\", "\\\\").replace ("'", "\\'") + "'";
    }

    // The page's slider with this accessible name.
    juce::String sliderScript (const juce::String& name)
    {
        return "[...document.querySelectorAll('[role=slider]')].find(e => e.getAttribute('aria-label') === "
               + quoted (name) + ")";
    }

    juce::String sliderShowsScript (const juce::String& name, float value)
    {
        return "Math.abs(Number(" + sliderScript (name) + "?.getAttribute('aria-valuenow')) - "
               + juce::String (value, 7) + ") < 1e-5";
    }

    // What the host hears from the plug-in about one parameter: gesture begins and ends and each new value
    // (normalised), in order. JUCE's plug-in wrappers pass exactly these calls on to the host.
    class HostEar : public juce::AudioProcessorListener
    {
    public:
        HostEar (juce::AudioProcessor& p, const juce::RangedAudioParameter& parameterToHear) :
            processor (p), index (parameterToHear.getParameterIndex())
        {
            processor.addListener (this);
        }

        ~HostEar() override
        {
            processor.removeListener (this);
        }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override
        {
            if (parameterIndex == index)
                heard.add ("value " + juce::String (newValue, 4));
        }

        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override
        {
            if (parameterIndex == index)
                heard.add ("begin");
        }

        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override
        {
            if (parameterIndex == index)
                heard.add ("end");
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override
        {
        }

        juce::StringArray heard;

    private:
        juce::AudioProcessor& processor;
        const int index;
    };
} // namespace

// The tests share one window, so parameter values and the advanced mode carry over from one to the
// next. A test has to set the values it depends on and undo a mode change.
class EditorInWindow : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        window = std::make_unique<EditorWindow>();
        pageLoaded = window->waitForScript ("document.querySelectorAll('.knob-dial').length >= 6", 60000);
    }

    static void TearDownTestSuite()
    {
        // Has to happen before main returns: a static destroyed later would outlive the JUCE
        // initialiser in main.
        window.reset();
    }

    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test polls a page
        // that never came up.
        ASSERT_TRUE (pageLoaded) << "the page did not load from the resource provider";
    }

    static inline std::unique_ptr<EditorWindow> window;
    static inline bool pageLoaded = false;
};

TEST_F (EditorInWindow, HasTheFixedSizeAndTheBrowserCoversIt)
{
    EXPECT_EQ (window->editor->getWidth(), 900);
    EXPECT_EQ (window->editor->getHeight(), 406);
    EXPECT_FALSE (window->editor->isResizable());
    EXPECT_EQ (window->editor->getBrowser().getBounds(), window->editor->getLocalBounds());
}

// The size chosen on the page: the editor takes it through setSize (as a host's wrapper passes on), the page
// inside keeps its 900 x 406 CSS pixels and is drawn over the whole larger window, and the next opening starts
// at it (the settings file is this test's own, see main). The display is 1280 pixels wide, so at 150 % the
// window's strips right of and below the 100 % area are looked at within it.
TEST_F (EditorInWindow, SizeChosenOnThePageResizesTheEditorAndTheNextOpening)
{
    const auto pageLaidOutAt900By406 = "window.innerWidth === 900 && window.innerHeight === 406";
    const auto chooseSize = [] (int percent)
    { return "window.__JUCE__.backend.emitEvent('setEditorSize', { percent: " + juce::String (percent) + " }), true"; };
    const juce::Rectangle<int> rightStrip (900, 0, 380, 406), bottomStrip (0, 406, 900, 203);
    constexpr int coloursOfMetal = 500; // the brushed panel shows thousands; an undrawn strip a handful
    ASSERT_EQ (window->editor->getEditorSize(), 100);

    window->evaluate (chooseSize (150));
    ASSERT_TRUE (pumpUntil ([] { return window->editor->getWidth() == 1350; }, 10000));
    EXPECT_EQ (window->editor->getHeight(), 609);
    EXPECT_EQ (window->editor->getEditorSize(), 150);
    EXPECT_TRUE (window->waitForScript (pageLaidOutAt900By406, 30000))
        << "the page is " << window->evaluate ("window.innerWidth + ' x ' + window.innerHeight").toString();
    EXPECT_TRUE (pumpUntil (
        [&] { return coloursOnScreen (rightStrip) > coloursOfMetal && coloursOnScreen (bottomStrip) > coloursOfMetal; },
        30000))
        << "right of the 100 % area " << coloursOnScreen (rightStrip) << " colours, below it "
        << coloursOnScreen (bottomStrip);

    // Sizes the panel does not offer change nothing.
    for (const auto* payload : { "{ percent: 125 }", "{ percent: '200' }", "{ percent: 150.5 }", "{}", "7" })
        window->evaluate ("window.__JUCE__.backend.emitEvent('setEditorSize', " + juce::String (payload) + "), true");
    pumpUntil ([] { return false; }, 500);
    EXPECT_EQ (window->editor->getWidth(), 1350);

    window->close();
    window->open();
    EXPECT_EQ (window->editor->getWidth(), 1350) << "the next opening forgot the size";
    EXPECT_EQ (window->editor->getHeight(), 609);
    ASSERT_TRUE (window->waitForScript ("document.querySelectorAll('.knob-dial').length >= 6", 60000));
    EXPECT_TRUE (window->waitForScript (pageLaidOutAt900By406, 30000));

    window->evaluate (chooseSize (100));
    ASSERT_TRUE (pumpUntil ([] { return window->editor->getWidth() == 900; }, 10000));
    EXPECT_EQ (window->editor->getBrowser().getBounds(), window->editor->getLocalBounds());
    EXPECT_TRUE (window->waitForScript (pageLaidOutAt900By406, 30000));
}

TEST_F (EditorInWindow, AnswersTheVersionRequest)
{
    EXPECT_TRUE (window->waitForScript ("document.querySelector('.version-button').textContent.trim() === 'v1.0.0'"));
}

// WebKitGTK takes the module's resources as untyped bytes and decodes them as Windows-1252, so the page
// writes every non-ASCII character as an escape; this catches one that slips in.
TEST_F (EditorInWindow, ShowsNonAsciiSymbolsIntact)
{
    EXPECT_TRUE (static_cast<bool> (window->evaluate ("document.body.textContent.includes('\\u25BE')")));
    // U+25BE is E2 96 BE in UTF-8; read as Windows-1252 the first byte turns into U+00E2, so that
    // character betrays a wrong decoding.
    EXPECT_FALSE (static_cast<bool> (window->evaluate ("/\\u00E2/.test(document.body.textContent)")));
}

TEST_F (EditorInWindow, ParameterSetNativelyMovesItsKnob)
{
    window->setParameter ("feedback_amount", 0.8f);
    // The knob shows a normalised value, so comparing it with 0.8 relies on the parameter running
    // linearly from 0 to 1. The tolerance of 0.005 is 1.35 degrees of pointer travel.
    EXPECT_TRUE (window->waitForScript ("Math.abs(" + knobValueScript ("Feedback") + " - 0.8) < 0.005", 30000))
        << "knob shows " << window->evaluate (knobValueScript ("Feedback")).toString();
}

TEST_F (EditorInWindow, KnobMovedOnThePageChangesTheParameter)
{
    window->setParameter ("mix", 0.5f);
    // The wheel step is relative, so the page must show 0.5 first for 0.52 to be the result.
    ASSERT_TRUE (window->waitForScript ("Math.abs(" + knobValueScript ("Mix") + " - 0.5) < 0.005", 30000));

    // One wheel step up is 0.02 of the knob's travel.
    window->evaluate (dialScript ("Mix")
                      + ".dispatchEvent(new WheelEvent('wheel', { deltaY: -100, bubbles: true, "
                        "cancelable: true })), true");
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (window->parameterValue ("mix") - 0.52f) < 1e-4f; }, 30000))
        << "mix is " << window->parameterValue ("mix");
}

TEST_F (EditorInWindow, DoubleClickReturnsToTheDefaultTheEditorSent)
{
    window->setParameter ("release", 4.0f);
    // 4.0 is well away from the default of 1.2, and both sides must have it before the double
    // click, or the return could not be told from a change that never arrived.
    ASSERT_TRUE (pumpUntil ([&] { return window->parameterValue ("release") > 3.9f; }));
    ASSERT_TRUE (window->waitForScript (knobValueScript ("Release") + " > 0.8", 30000));

    window->evaluate (dialScript ("Release")
                      + ".dispatchEvent(new MouseEvent('dblclick', { bubbles: true, "
                        "cancelable: true, detail: 2 })), true");
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (window->parameterValue ("release") - 1.2f) < 1e-4f; }, 30000))
        << "release is " << window->parameterValue ("release");
}

TEST_F (EditorInWindow, TelemetryReachesTheStatusLightWithinATimerPeriod)
{
    // Neighbouring states differ, so a label left from the previous round cannot pass.
    const std::pair<int, const char*> states[] = { { 4, "SUSTAIN" }, { 5, "PEAK" }, { 1, "LISTEN" }, { 0, "IDLE" } };
    for (const auto& [state, label] : states)
    {
        const auto start = Clock::now();
        window->processor.telemetry.state.store (state);
        EXPECT_TRUE (window->waitForScript (
            "document.querySelector('.status-label').textContent.trim() === '" + juce::String (label) + "'", 3000))
            << label;
        const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
        // One 50 ms timer period plus the page's own rendering; generous for a loaded two-core machine.
        EXPECT_LT (elapsedMs, 1000) << label;
    }
}

TEST_F (EditorInWindow, OffersNoControlForTheGateThreshold)
{
    window->evaluate ("document.querySelector('.adv-toggle').click(), true");
    ASSERT_TRUE (window->waitForScript ("[...document.querySelectorAll('.knob-label')].length === 9", 30000));
    const auto labels = window->evaluate (
        "[...document.querySelectorAll('.knob-label')].map(e => e.textContent.trim()).sort().join('|')");
    EXPECT_EQ (labels.toString(), "Attack|Feedback|Growl|Mix|Out Gain|Release|Sens|Stability|Wander");
    // innerText leaves out hidden text, so this has to run while the advanced knobs are showing.
    EXPECT_FALSE (static_cast<bool> (window->evaluate ("document.body.innerText.toLowerCase().includes('gate')")));
    window->evaluate ("document.querySelector('.adv-toggle').click(), true");
}

// The page names each knob by its parameter and gives the text the host shows for its value: the number as
// the parameter prints it, then its unit label.
TEST_F (EditorInWindow, EveryKnobTellsAssistiveTechnologyTheHostsText)
{
    window->evaluate ("document.querySelector('.adv-toggle').click(), true");
    ASSERT_TRUE (window->waitForScript ("document.querySelectorAll('[role=slider]').length === 9", 30000));

    for (const auto& binding : ui::sliderBindings)
    {
        auto* parameter = window->processor.parameterState.getParameter (binding.parameterId);
        const auto name = parameter->getName (100);
        const auto slider = sliderScript (name);
        ASSERT_TRUE (static_cast<bool> (window->evaluate (slider + " !== undefined"))) << binding.parameterId;

        const auto& range = parameter->getNormalisableRange();
        for (const float value : { range.start, range.end, parameter->convertFrom0to1 (parameter->getDefaultValue()),
                                   parameter->convertFrom0to1 (0.37f) })
        {
            window->setParameter (binding.parameterId, value);
            const auto held = parameter->convertFrom0to1 (parameter->getValue());
            ASSERT_TRUE (window->waitForScript (sliderShowsScript (name, held), 30000))
                << binding.parameterId << " at " << held;

            auto hostText = parameter->getText (parameter->getValue(), 100);
            if (parameter->getLabel().isNotEmpty())
                hostText << " " << parameter->getLabel();
            EXPECT_EQ (window->evaluate (slider + ".getAttribute('aria-valuetext')").toString(), hostText)
                << binding.parameterId << " at " << held;
        }
        window->setParameter (binding.parameterId, parameter->convertFrom0to1 (parameter->getDefaultValue()));
    }
    window->evaluate ("document.querySelector('.adv-toggle').click(), true");
    ASSERT_TRUE (window->waitForScript ("document.querySelectorAll('[role=slider]').length === 6", 30000));
}

// Keys pressed on the display's keyboard reach the page in the editor's window, and each press on a knob
// reaches the host as one gesture with its value.
TEST_F (EditorInWindow, KeysPressedInTheWindowChangeParametersThroughTheHost)
{
    window->setParameter ("feedback_amount", 0.5f);
    window->setParameter ("mix", 0.5f);
    window->setParameter ("harmonic_mode", 0.0f);
    ASSERT_TRUE (window->waitForScript (sliderShowsScript ("Feedback Amount", 0.5f) + " && "
                                            + sliderShowsScript ("Mix", 0.5f)
                                            + " && document.querySelector('[role=radio][aria-checked=true]')"
                                              "?.getAttribute('aria-label') === 'Natural'",
                                        30000));

    // A click on the empty middle of the header, then Tab: the first knob, Feedback.
    ASSERT_TRUE (window->clickToFocus (450, 30)) << "the web view did not take the keyboard focus";
    const auto focusedName = [] (const juce::String& name)
    { return "document.activeElement?.getAttribute('aria-label') === " + quoted (name); };
    // WebKit draws the focus ring for the keyboard's focus only.
    const auto ringsShown = "[...document.querySelectorAll('.knob-focus-ring')].filter(r => getComputedStyle(r)"
                            ".display !== 'none').map(r => r.closest('[role=slider]').getAttribute('aria-label'))"
                            ".join('|')";
    EXPECT_EQ (window->evaluate (ringsShown).toString(), "");
    ASSERT_TRUE (window->pressKeys ({ "Tab" }));
    ASSERT_TRUE (window->waitForScript (focusedName ("Feedback Amount"), 30000))
        << "focused: " << window->evaluate ("document.activeElement?.outerHTML.slice(0, 120)").toString();
    EXPECT_EQ (window->evaluate (ringsShown).toString(), "Feedback Amount");

    struct KeyCase
    {
        juce::StringArray keys;   // pressed in turn; the last one acts on the control the others reach
        const char* focusedAfter; // accessible name of the control the keys act on
        const char* parameterId;
        float expected; // in the parameter's units
    };
    const KeyCase cases[] = {
        { { "Right" }, "Feedback Amount", "feedback_amount", 0.51f },
        { { "Tab", "Tab", "Tab", "Tab", "Tab", "Down" }, "Mix", "mix", 0.49f },
        { { "Page_Up" }, "Mix", "mix", 0.59f },
        { { "End" }, "Mix", "mix", 1.0f },
        { { "Tab", "Down" }, "Fundamental", "harmonic_mode", 1.0f },
        { { "space" }, "Fundamental", "harmonic_mode", 1.0f }, // already chosen: nothing reaches the host
    };
    for (const auto& c : cases)
    {
        auto* parameter = window->processor.parameterState.getParameter (c.parameterId);
        HostEar host (window->processor, *parameter);
        const auto before = window->parameterValue (c.parameterId);
        const auto what = c.keys.joinIntoString (" ") + " to " + c.parameterId;

        ASSERT_TRUE (window->pressKeys (c.keys)) << what;
        EXPECT_TRUE (
            pumpUntil ([&] { return std::abs (window->parameterValue (c.parameterId) - c.expected) < 1e-4f; }, 30000))
            << what << ": " << window->parameterValue (c.parameterId);
        EXPECT_TRUE (window->waitForScript (focusedName (c.focusedAfter), 30000)) << what;

        // Each key press that changes a value is one gesture around it, for knobs and the selector alike.
        if (std::abs (before - c.expected) > 1e-4f)
        {
            pumpUntil ([&] { return host.heard.contains ("end"); }, 30000);
            const auto value = "value " + juce::String (parameter->convertTo0to1 (c.expected), 4);
            EXPECT_EQ (host.heard.joinIntoString (", "), "begin, " + value + ", end") << what;
        }
        else
        {
            pumpUntil ([] { return false; }, 500);
            EXPECT_TRUE (host.heard.isEmpty()) << what << ": " << host.heard.joinIntoString (", ");
        }
    }

    window->evaluate ("document.activeElement?.blur(), true");
    window->setParameter ("feedback_amount", 0.5f);
    window->setParameter ("mix", 0.5f);
    window->setParameter ("harmonic_mode", 0.0f);
}

TEST_F (EditorInWindow, ScreenshotsOfBothModes)
{
    window->evaluate ("localStorage.setItem('feedback.advancedMode', '0'), true");
    ASSERT_TRUE (window->waitForScript ("[...document.querySelectorAll('.knob-label')].length < 9", 30000));
    // The condition never holds, so this simply runs the message loop for 1.5 s; a sleep would
    // stop the loop the editor needs.
    pumpUntil ([] { return false; }, 1500);
    EXPECT_TRUE (window->saveScreenshot (artefactFolder().getChildFile ("editor-normal.png")));

    window->evaluate ("document.querySelector('.adv-toggle').click(), true");
    ASSERT_TRUE (window->waitForScript ("[...document.querySelectorAll('.knob-label')].length === 9", 30000));
    pumpUntil ([] { return false; }, 1500);
    EXPECT_TRUE (window->saveScreenshot (artefactFolder().getChildFile ("editor-advanced.png")));
    window->evaluate ("document.querySelector('.adv-toggle').click(), true");
}
} // namespace feedback::test

int main (int argc, char** argv)
{
    if (const auto helperExitCode = feedback::test::runAsWebViewHelperIfAsked (argc, argv))
        return *helperExitCode;

    ::testing::InitGoogleTest (&argc, argv);
    // The editor's size choice goes to a settings file of this run's own, not the user's.
    const auto configFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getNonexistentChildFile ("tolvane-editor-test-config", {});
    configFolder.createDirectory();
    setenv ("XDG_CONFIG_HOME", configFolder.getFullPathName().toRawUTF8(), 1);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto result = RUN_ALL_TESTS();
    configFolder.deleteRecursively();
    return result;
}
