// How long the editor takes to open, as a player sees it: from creating the editor to the page's first
// request to the native side, and to the panel on screen. Needs an X display (`make bench` runs it under
// Xvfb). The screen under the editor is sampled every few milliseconds; the panel counts as painted from the
// first sample after which the screen no longer changes.
#include "plugin/PluginProcessor.h"
#include "tests/editor/ProcessTree.h"
#include "ui/PluginEditor.h"

#include "RunBenchmarks.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <optional>

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

// A sample of the editor's area on screen, as grey levels.
struct Frame
{
    double atMs = 0;
    std::vector<uint8_t> grey;
};

class Screen
{
public:
    Screen() : display (XOpenDisplay (nullptr))
    {
    }
    ~Screen()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool isOpen() const
    {
        return display != nullptr;
    }

    // One row in twelve, every fourth pixel of it: a few small reads, so that sampling does not slow down
    // the display server that WebKit draws through.
    std::optional<Frame> grab (juce::Rectangle<int> area, double atMs)
    {
        Frame frame{ atMs, {} };
        for (int y = area.getY(); y < area.getBottom(); y += 12)
        {
            auto* row = XGetImage (display, DefaultRootWindow (display), area.getX(), y, (unsigned) area.getWidth(), 1,
                                   AllPlanes, ZPixmap);
            if (row == nullptr)
                return std::nullopt;
            for (int x = 0; x < area.getWidth(); x += 4)
            {
                const auto pixel = XGetPixel (row, x, 0);
                const auto r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
                frame.grey.push_back ((uint8_t) ((r * 3 + g * 6 + b) / 10));
            }
            XDestroyImage (row);
        }
        return frame;
    }

private:
    Display* display;
};

double meanDifference (const Frame& a, const Frame& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.grey.size(); ++i)
        sum += std::abs ((int) a.grey[i] - (int) b.grey[i]);
    return sum / (double) std::max<size_t> (1, a.grey.size());
}

bool mostlyWhite (const Frame& frame)
{
    const auto white = std::count_if (frame.grey.begin(), frame.grey.end(), [] (uint8_t g) { return g > 235; });
    return (size_t) white * 2 > frame.grey.size();
}

struct Opening
{
    double constructedMs = 0;   // the editor's constructor returned (the host's message thread was blocked)
    double firstRequestMs = -1; // the page's first request reached the editor
    double paintedMs = -1;      // the screen stopped changing: the panel is up
    double whiteMs = 0;         // time in which the editor's area showed mostly white
    juce::String pageTimings;
    double helperCpuMs = 0; // CPU time of the helper and WebKit's processes so far
};

// Where the page's own time went, in ms since the editor was created: navigation start, the document parsed,
// DOMContentLoaded (the deferred libraries loaded and run; Babel starts compiling), and Babel's compilation of
// the page script timed again once warm.
juce::String pageTimings (feedback::ui::PluginEditor& editor, juce::int64 openedAtEpochMs)
{
    static constexpr const char* script = R"((() => {
        const n = performance.getEntriesByType('navigation')[0] || {};
        const scripts = document.querySelectorAll('script[type="text/babel"]');
        const start = performance.now();
        Babel.transform(scripts[scripts.length - 1].textContent, { presets: ['react'] });
        const compile = performance.now() - start;
        return [Date.now() - performance.now(), n.domInteractive, n.domContentLoadedEventEnd, compile].join(' ');
    })())";
    std::optional<juce::String> result;
    editor.getBrowser().evaluateJavascript (script, [&result] (juce::WebBrowserComponent::EvaluationResult r)
                                            { result = r.getResult() != nullptr ? r.getResult()->toString() : "?"; });
    const auto start = Clock::now();
    while (!result.has_value() && millisecondsSince (start) < 10000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    const auto t = juce::StringArray::fromTokens (result.value_or (""), " ", "");
    if (t.size() != 4)
        return "no answer";
    const auto navigationStart = t[0].getDoubleValue() - (double) openedAtEpochMs;
    return juce::String::formatted ("navigation start %.0f ms, parsed %.0f ms, DOMContentLoaded %.0f ms, warm Babel "
                                    "compile of the page script %.0f ms",
                                    navigationStart, navigationStart + t[1].getDoubleValue(),
                                    navigationStart + t[2].getDoubleValue(), t[3].getDoubleValue());
}

// The helper is this process's child with JUCE's helper flag; WebKit's processes run below it.
double helperCpuMs()
{
    using namespace feedback::test;
    double ticks = 0;
    for (const auto child : childrenOf (getpid()))
        if (commandLineOf (child).contains ("--juce-gtkwebkitfork-child"))
        {
            auto processes = descendantsOf (child);
            processes.push_back (child);
            for (const auto process : processes)
                ticks += statField (process, 14).getDoubleValue() + statField (process, 15).getDoubleValue();
        }
    return ticks * 1000.0 / (double) sysconf (_SC_CLK_TCK);
}

Opening openEditorOnce (feedback::plugin::PluginProcessor& processor, Screen& screen)
{
    Opening opening;
    const auto start = Clock::now();
    const auto openedAtEpochMs = juce::Time::currentTimeMillis();
    std::unique_ptr<feedback::ui::PluginEditor> editor (
        dynamic_cast<feedback::ui::PluginEditor*> (processor.createEditorIfNeeded()));
    opening.constructedMs = millisecondsSince (start);
    editor->onPageRequest = [&] (const juce::String&)
    {
        if (opening.firstRequestMs < 0)
            opening.firstRequestMs = millisecondsSince (start);
    };
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);

    // Sample until the page has been talking to the editor for a while (or give up after a minute).
    std::vector<Frame> frames;
    const auto area = editor->getScreenBounds();
    while (millisecondsSince (start) < 60000
           && (opening.firstRequestMs < 0 || millisecondsSince (start) < opening.firstRequestMs + 2500))
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (15);
        if (auto frame = screen.grab (area, millisecondsSince (start)))
            frames.push_back (std::move (*frame));
    }

    if (!frames.empty())
    {
        const auto& last = frames.back();
        size_t firstOfFinal = frames.size() - 1;
        while (firstOfFinal > 0 && meanDifference (frames[firstOfFinal - 1], last) < 1.0)
            --firstOfFinal;
        if (opening.firstRequestMs >= 0)
            opening.paintedMs = frames[firstOfFinal].atMs;
        for (size_t i = 0; i + 1 < frames.size(); ++i)
            if (mostlyWhite (frames[i]))
                opening.whiteMs += frames[i + 1].atMs - frames[i].atMs;
    }

    opening.pageTimings = pageTimings (*editor, openedAtEpochMs);
    opening.helperCpuMs = helperCpuMs();
    processor.editorBeingDeleted (editor.get());
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    return opening;
}

void EditorOpening (benchmark::State& state)
{
    Screen screen;
    if (!screen.isOpen())
    {
        state.SkipWithError ("no X display; run under xvfb-run");
        return;
    }
    feedback::plugin::PluginProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    double constructed = 0, firstRequest = 0, painted = 0, white = 0, helperCpu = 0;
    for (auto _ : state)
    {
        const auto opening = openEditorOnce (processor, screen);
        if (opening.paintedMs < 0)
        {
            state.SkipWithError ("the page never sent a request");
            return;
        }
        state.SetIterationTime (opening.paintedMs / 1000.0);
        constructed += opening.constructedMs;
        firstRequest += opening.firstRequestMs;
        painted += opening.paintedMs;
        white += opening.whiteMs;
        helperCpu += opening.helperCpuMs;
        std::printf ("  open: constructor %.0f ms, first request %.0f ms, panel painted %.0f ms, white %.0f ms\n",
                     opening.constructedMs, opening.firstRequestMs, opening.paintedMs, opening.whiteMs);
        std::printf ("    page: %s; CPU of the helper and WebKit %.0f ms\n", opening.pageTimings.toRawUTF8(),
                     opening.helperCpuMs);
    }
    const auto runs = (double) state.iterations();
    state.counters["constructor_ms"] = constructed / runs;
    state.counters["first_request_ms"] = firstRequest / runs;
    state.counters["painted_ms"] = painted / runs;
    state.counters["white_ms"] = white / runs;
    state.counters["helper_cpu_ms"] = helperCpu / runs;
}
BENCHMARK (EditorOpening)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace

// JUCE re-executes a program that counts as a standalone app with this flag to run WebKit.
extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

int main (int argc, char** argv)
{
    if (argc >= 2 && juce::String (argv[1]) == "--juce-gtkwebkitfork-child")
        return juce_gtkWebkitMain (argc, argv);

    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return feedback::bench::runBenchmarks (argc, argv);
}
