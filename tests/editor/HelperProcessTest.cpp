// The editor's web view runs WebKit in a helper process. Whichever side dies first, the other must not hang,
// spin or linger; and the helper must start on a machine that has the runtime libraries only.
#include "EditorHarness.h"
#include "ProcessTree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <optional>
#include <sys/resource.h>

namespace feedback::test
{
namespace
{
    constexpr const char* panelShown = "document.querySelectorAll('.knob-dial').length >= 6";

    // The helper is the child process started with JUCE's helper flag.
    pid_t findHelper()
    {
        for (const auto child : childrenOf (getpid()))
            if (commandLineOf (child).contains ("--juce-gtkwebkitfork-child"))
                return child;
        return 0;
    }

    double cpuSecondsOfThisProcess()
    {
        rusage usage{};
        getrusage (RUSAGE_SELF, &usage);
        const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1e-6; };
        return seconds (usage.ru_utime) + seconds (usage.ru_stime);
    }

    struct TickCounter final : juce::Timer
    {
        void timerCallback() override
        {
            ++ticks;
        }
        int ticks = 0;
    };
} // namespace

TEST (HelperProcess, KillingItLeavesTheHostResponsiveAndReopeningShowsThePanelAgain)
{
    auto window = std::make_unique<EditorWindow>();
    ASSERT_TRUE (window->waitForScript (panelShown, 90000)) << "the panel did not show";
    const auto helper = findHelper();
    ASSERT_NE (helper, 0);

    ASSERT_EQ (kill (helper, SIGKILL), 0);
    ASSERT_TRUE (pumpUntil ([helper] { return !isRunning (helper); }, 5000));

    // The editor keeps talking to the page: a telemetry change is sent as an event, a script is sent for
    // evaluation. Both write to the pipe of a helper that is gone.
    window->processor.telemetry.state.store (4);
    window->editor->getBrowser().evaluateJavascript ("1 + 1");
    pumpUntil ([] { return false; }, 300);

    TickCounter counter;
    counter.startTimer (20);
    const auto cpuBefore = cpuSecondsOfThisProcess();
    const auto wallBefore = Clock::now();
    pumpUntil ([] { return false; }, 1000);
    const auto cpuUsed = cpuSecondsOfThisProcess() - cpuBefore;
    const auto wallSeconds = std::chrono::duration<double> (Clock::now() - wallBefore).count();
    counter.stopTimer();

    std::printf ("after the helper died: %d timer ticks and %.3f s of CPU in %.2f s\n", counter.ticks, cpuUsed,
                 wallSeconds);
    EXPECT_GE (counter.ticks, 20) << "the message thread stalled";
    EXPECT_LT (cpuUsed, 0.2 * wallSeconds) << "the host keeps a core busy after its helper died";

    // Closing returns (the old reader thread spun for ever and closing waited for it).
    const auto closeStart = Clock::now();
    window.reset();
    const auto closeMs = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - closeStart).count();
    // The old code waited 15 x 100 ms for a helper that had died of a signal before reaping it.
    std::printf ("closing the editor took %d ms\n", (int) closeMs);
    EXPECT_LT (closeMs, 1500);

    window = std::make_unique<EditorWindow>();
    EXPECT_TRUE (window->waitForScript (panelShown, 90000)) << "the panel did not show after reopening";
    const auto newHelper = findHelper();
    EXPECT_NE (newHelper, 0);
    EXPECT_NE (newHelper, helper);
}

// A host process of its own opens the editor and prints the helper's id once the panel shows; the test then
// ends that host abruptly, as a crash, an out-of-memory kill or a session manager would.
TEST (HelperProcess, EndsWithItsHost)
{
    for (const auto signal : { SIGKILL, SIGTERM })
    {
        SCOPED_TRACE (strsignal (signal));
        ChildHost host ({ "--host-an-editor" }, {});
        const auto helper = host.readLine (90000).getIntValue();
        ASSERT_GT (helper, 0) << "the host did not show the panel";

        // WebKit's own processes hang below the helper.
        auto helperAndItsProcesses = descendantsOf (helper);
        helperAndItsProcesses.push_back (helper);

        host.end (signal);
        const auto allGone = [&]
        { return std::none_of (helperAndItsProcesses.begin(), helperAndItsProcesses.end(), isRunning); };
        const auto ended = Clock::now();
        const auto deadline = ended + std::chrono::milliseconds (2000);
        while (!allGone() && Clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));

        std::printf ("%s: helper and WebKit gone %s after %d ms\n", strsignal (signal), allGone() ? "" : "NOT",
                     (int) std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - ended).count());
        for (const auto process : helperAndItsProcesses)
            EXPECT_FALSE (isRunning (process)) << commandLineOf (process) << " still runs";

        for (const auto process : helperAndItsProcesses)
            if (isRunning (process))
                kill (process, SIGKILL);
    }
}

// The runtime packages install libgtk-3.so.0, libwebkit2gtk-4.1.so.0 and so on; the bare libgtk-3.so names
// come with the -dev packages only. A preloaded shim makes dlopen of every bare "lib*.so" name fail.
TEST (HelperProcess, PanelShowsWithTheRuntimeLibrariesAlone)
{
    ChildHost host ({ "--host-an-editor", "--report-bare-names" }, { "LD_PRELOAD=" TOLVANE_HIDE_DEV_LINKS });
    ASSERT_EQ (host.readLine (30000), "bare names hidden") << "the shim did not hide the -dev packages' names";
    EXPECT_GT (host.readLine (90000).getIntValue(), 0) << "the panel did not show";
    host.end (SIGTERM);
}

namespace
{
    // The body of the separate host process of the tests above.
    int hostAnEditor (bool reportBareNames)
    {
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        if (reportBareNames)
        {
            auto* handle = dlopen ("libgtk-3.so", RTLD_LAZY);
            std::printf ("%s\n", handle == nullptr ? "bare names hidden" : "bare names visible");
            std::fflush (stdout);
        }

        EditorWindow window;
        if (!window.waitForScript (panelShown, 90000))
            return 1;
        std::printf ("%d\n", (int) findHelper());
        std::fflush (stdout);
        for (;;)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }
} // namespace
} // namespace feedback::test

int main (int argc, char** argv)
{
    if (const auto helperExitCode = feedback::test::runAsWebViewHelperIfAsked (argc, argv))
        return *helperExitCode;

    if (argc >= 2 && juce::String (argv[1]) == "--host-an-editor")
        return feedback::test::hostAnEditor (argc >= 3 && juce::String (argv[2]) == "--report-bare-names");

    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
