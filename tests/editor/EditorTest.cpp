// The real editor in a real window: WebKit loads the page from the resource provider and talks to the processor.
#include "EditorHarness.h"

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
    // Must come before anything else, as the helper is this same binary and would otherwise run
    // the tests. The optional is tested, not the code in it, so an exit code of 0 also returns.
    if (const auto helperExitCode = feedback::test::runAsWebViewHelperIfAsked (argc, argv))
        return *helperExitCode;

    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
