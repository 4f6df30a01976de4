// The editor's web view runs WebKit in a helper process. Whichever side dies first, the other must not hang,
// spin or linger; closing the editor gives back all that opening it took; the helper holds nothing of the
// host's; it starts on a machine that has the runtime libraries only; and the browser that the about box's
// link opens is not started by a fork of the host.
#include "CreationTrace.h"
#include "EditorHarness.h"
#include "ProcessTree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <future>
#include <optional>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>

namespace feedback::test
{
namespace
{
    constexpr const char* panelShown = "document.querySelectorAll('.knob-dial').length >= 6";
    constexpr const char* forkRanExitHandlers = "the host's exit handlers ran in a fork";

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

    // The message thread's timer ticks, and the longest pause between two of them.
    struct TickCounter final : juce::Timer
    {
        void timerCallback() override
        {
            const auto now = Clock::now();
            if (ticks > 0)
                longestPause = std::max (longestPause, now - lastTick);
            lastTick = now;
            ++ticks;
        }
        int ticks = 0;
        Clock::time_point lastTick;
        Clock::duration longestPause{};
    };

    int millisecondsSince (Clock::time_point start)
    {
        return (int) std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
    }

    void runMessageLoopFor (int milliseconds)
    {
        pumpUntil ([] { return false; }, milliseconds);
    }

    // What this process has open, by name ("pipe:[inode]", a path, ...).
    std::multiset<std::string> openDescriptorTargets()
    {
        std::multiset<std::string> targets;
        for (const auto descriptor : descriptorsOf (getpid()))
            targets.insert (descriptorTarget (getpid(), descriptor));
        return targets;
    }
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
    runMessageLoopFor (300);

    TickCounter counter;
    counter.startTimer (20);
    const auto cpuBefore = cpuSecondsOfThisProcess();
    const auto wallBefore = Clock::now();
    runMessageLoopFor (1000);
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
    const auto closeMs = millisecondsSince (closeStart);
    // The old code waited 15 x 100 ms for a helper that had died of a signal before reaping it.
    std::printf ("closing the editor took %d ms\n", closeMs);
    EXPECT_LT (closeMs, 1500);

    window = std::make_unique<EditorWindow>();
    EXPECT_TRUE (window->waitForScript (panelShown, 90000)) << "the panel did not show after reopening";
    const auto newHelper = findHelper();
    EXPECT_NE (newHelper, 0);
    EXPECT_NE (newHelper, helper);
}

// A player opens and closes the editor many times in a session. Each closing gives back what its opening took:
// the host's descriptors, and the helper process together with its exit status (no zombie).
TEST (HelperProcess, OpeningAndClosingTheEditorTwoHundredTimesLeavesNothingBehind)
{
    constexpr int openings = 200;
    {
        // The first window of a process connects to the display for good: not the editor's to give back.
        juce::Component firstWindow;
        firstWindow.setSize (10, 10);
        firstWindow.addToDesktop (0);
    }
    const auto descriptorsBefore = openDescriptorTargets();
    const auto started = Clock::now();

    EditorWindow window;
    for (int opening = 1;; ++opening)
    {
        runMessageLoopFor (20);
        const auto helper = findHelper();
        ASSERT_NE (helper, 0) << "opening " << opening << " started no helper";
        window.close();
        // A busy machine can take longer to end a helper than the closing waits for; it is then reaped soon after.
        ASSERT_TRUE (pumpUntil ([helper] { return !isRunning (helper); }, 10000))
            << "the helper of opening " << opening << " outlived its editor";
        ASSERT_TRUE (pumpUntil ([] { return childrenOf (getpid()).empty(); }, 10000))
            << "opening " << opening << " left a zombie or a process";
        if (opening == openings)
            break;
        window.open();
    }

    const auto descriptorsAfter = openDescriptorTargets();
    std::printf ("open descriptors: %d before the first opening, %d after %d openings (%.1f s)\n",
                 (int) descriptorsBefore.size(), (int) descriptorsAfter.size(), openings,
                 millisecondsSince (started) / 1000.0);
    juce::StringArray moreOftenOpen;
    for (const auto& target : descriptorsAfter)
        if (descriptorsAfter.count (target) > descriptorsBefore.count (target))
            moreOftenOpen.addIfNotAlreadyThere (target);
    EXPECT_EQ (descriptorsAfter.size(), descriptorsBefore.size())
        << "open more often than before: " << moreOftenOpen.joinIntoString (", ").substring (0, 300);
}

// Whatever the host has open when an editor opens (a device, a project file, a socket, a pipe) stays the
// host's: the helper shares only the standard streams with it. Its two pipe ends are the far ends of the
// host's pipes, not descriptors that the host holds.
TEST (HelperProcess, HelperSharesNothingWithTheHostButTheStandardStreams)
{
    // Opened as many libraries do, without close-on-exec.
    const juce::TemporaryFile projectFile;
    ASSERT_TRUE (projectFile.getFile().replaceWithText ("a project"));
    const auto file = open (projectFile.getFile().getFullPathName().toRawUTF8(), O_RDONLY);
    int sockets[2] = { -1, -1 }, pipeEnds[2] = { -1, -1 };
    ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    ASSERT_EQ (pipe (pipeEnds), 0);
    const juce::ScopeGuard closeThem{
        [&]
        {
            for (const auto descriptor : { file, sockets[0], sockets[1], pipeEnds[0], pipeEnds[1] })
                close (descriptor);
        }
    };

    EditorWindow window;
    ASSERT_TRUE (window.waitForScript (panelShown, 90000)) << "the panel did not show";
    const auto helper = findHelper();
    ASSERT_NE (helper, 0);

    // Shared as they should be; this also shows that the comparison recognises an inherited descriptor.
    EXPECT_TRUE (shareAnOpenFile (helper, STDERR_FILENO, getpid(), STDERR_FILENO));

    const auto hostDescriptors = descriptorsOf (getpid());
    const auto helperDescriptors = descriptorsOf (helper);
    juce::StringArray hostsInTheHelper;
    for (const auto descriptor : helperDescriptors)
        for (const auto hostDescriptor : hostDescriptors)
            if (descriptor > STDERR_FILENO && shareAnOpenFile (helper, descriptor, getpid(), hostDescriptor))
                hostsInTheHelper.add (juce::String (descriptor) + " " + descriptorTarget (helper, descriptor));

    std::printf ("the helper holds %d descriptors, %d of them the host's besides the standard streams\n",
                 (int) helperDescriptors.size(), hostsInTheHelper.size());
    EXPECT_TRUE (hostsInTheHelper.isEmpty()) << "the helper holds " << hostsInTheHelper.joinIntoString (", ");
}

// A helper that is stopped when the editor closes (SIGSTOP, a debugger) acts neither on "quit" nor on SIGTERM.
// Closing must not wait for it: the message thread keeps ticking, and the helper is gone soon after.
TEST (HelperProcess, ClosingOnAStoppedHelperKeepsTheHostResponsive)
{
    auto window = std::make_unique<EditorWindow>();
    ASSERT_TRUE (window->waitForScript (panelShown, 90000)) << "the panel did not show";
    const auto helper = findHelper();
    ASSERT_NE (helper, 0);
    auto helperAndItsProcesses = descendantsOf (helper);
    helperAndItsProcesses.push_back (helper);

    ASSERT_EQ (kill (helper, SIGSTOP), 0);
    ASSERT_TRUE (pumpUntil ([helper] { return statField (helper, 3) == "T"; }, 30000));

    // A closing that waits for the helper without end would hang the test: a watchdog kills the helper after
    // five seconds, so that such a closing fails by its length instead.
    std::promise<void> closed;
    std::thread watchdog (
        [helper, hasClosed = closed.get_future()]
        {
            if (hasClosed.wait_for (std::chrono::seconds (5)) == std::future_status::timeout)
                kill (helper, SIGKILL);
        });

    TickCounter counter;
    counter.startTimer (20);
    runMessageLoopFor (200);
    const auto closeStart = Clock::now();
    window.reset();
    const auto closeMs = millisecondsSince (closeStart);
    closed.set_value();
    watchdog.join();
    // At least a few ticks after the closing, so that a pause it caused is measured.
    runMessageLoopFor (std::max (200, 1000 - millisecondsSince (closeStart)));
    counter.stopTimer();

    const auto allGone = [&]
    { return std::none_of (helperAndItsProcesses.begin(), helperAndItsProcesses.end(), isRunning); };
    const auto gone = pumpUntil (allGone, 10000);
    const auto longestPauseMs =
        (int) std::chrono::duration_cast<std::chrono::milliseconds> (counter.longestPause).count();
    std::printf ("closing on a stopped helper took %d ms, the longest pause between timer ticks was %d ms; helper "
                 "and WebKit %s\n",
                 closeMs, longestPauseMs, gone ? "gone" : "NOT gone");
    // The closing itself gives a stopped helper at most about 400 ms; one that waits for it lasts until the
    // watchdog. Between the two, room for a machine busy with other work.
    EXPECT_LT (longestPauseMs, 2500) << "the message thread waited for the stopped helper";
    EXPECT_TRUE (gone);
    EXPECT_TRUE (pumpUntil ([] { return childrenOf (getpid()).empty(); }, 10000)) << "the helper was not reaped";

    for (const auto process : helperAndItsProcesses)
        if (isRunning (process))
            kill (process, SIGKILL);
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
        const auto deadline = ended + std::chrono::milliseconds (10000);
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

// When the helper cannot be started (here the host's program file is gone, as after an update), the forked
// copy of the host must end at once: the host's exit handlers, run in that copy, would flush the host's
// buffers a second time and tear down state that the real host still uses.
TEST (HelperProcess, AFailedHelperStartRunsNoneOfTheHostsExitHandlers)
{
    const juce::TemporaryFile program;
    ASSERT_TRUE (juce::File::getSpecialLocation (juce::File::currentExecutableFile).copyFileTo (program.getFile()));
    ASSERT_TRUE (program.getFile().setExecutePermission (true));

    ChildHost host ({ "--host-an-editor-without-its-program" }, {}, program.getFile());
    juce::StringArray lines;
    for (auto line = host.readLine (60000); line.isNotEmpty() && !lines.contains ("editor closed");
         line = host.readLine (60000))
        lines.add (line);

    EXPECT_TRUE (lines.contains ("editor closed")) << "the host did not get through opening and closing the editor";
    EXPECT_FALSE (lines.contains (forkRanExitHandlers)) << "the fork that failed to start the helper ran them";
}

// The about box's Website link opens the system browser (a stand-in on PATH here, which notes the address it
// was given). The shell that starts it must not be a fork of the host, which would stall the host's audio
// thread as the player clicks: the host, a copy of this program, runs under strace.
TEST (HelperProcess, TheWebsiteLinkStartsTheBrowserWithoutForkingTheHost)
{
    if (!straceProgram.existsAsFile())
        GTEST_SKIP() << "strace is not installed";

    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto browser = folder.getFile().getChildFile ("xdg-open");
    const auto opened = folder.getFile().getChildFile ("opened");
    // Unix line ends (JUCE's default is CRLF, and "sh\r" is no interpreter).
    ASSERT_TRUE (
        browser.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" > \"$TOLVANE_BROWSER_NOTE\"\n", false, false, "\n"));
    ASSERT_TRUE (browser.setExecutePermission (true));

    TracedRun run (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                   { "--host-an-editor-and-open-the-website" },
                   { "PATH=" + folder.getFile().getFullPathName() + ":" + juce::String (std::getenv ("PATH")),
                     "TOLVANE_BROWSER_NOTE=" + opened.getFullPathName() });
    pid_t host = 0;
    juce::String outcome;
    for (const auto deadline = Clock::now() + std::chrono::minutes (3); outcome.isEmpty() && Clock::now() < deadline;)
    {
        const auto line = run.process.readLine (100);
        if (line.startsWith ("pid "))
            host = (pid_t) line.fromFirstOccurrenceOf ("pid ", false, false).getIntValue();
        if (line.startsWith ("website: "))
            outcome = line.fromFirstOccurrenceOf ("website: ", false, false);
    }
    run.finish();

    ASSERT_GT (host, 0) << "the host did not show the panel";
    EXPECT_EQ (outcome, "opened");
    EXPECT_EQ (opened.loadFileAsString().trim(), "https://kestrin.audio");
    // The helper, and the shell that starts the browser.
    expectOnlySpawns (run.processesStartedBy (host), 2);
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

    // A host that shows the panel, opens the about box and clicks its Website link, then says whether the browser
    // was started.
    int hostAnEditorAndOpenTheWebsite()
    {
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        EditorWindow window;
        if (!window.waitForScript (panelShown, 90000))
            return 1;
        std::printf ("pid %d\n", (int) getpid());
        std::fflush (stdout);

        window.evaluate ("document.querySelector('.version-button').click(); true");
        const auto clicked = window.waitForScript ("(() => { const link = document.querySelector('.about-card a');"
                                                   " if (link) link.click(); return !!link; })()",
                                                   30000);
        const juce::File note (std::getenv ("TOLVANE_BROWSER_NOTE"));
        const auto opened = clicked && pumpUntil ([&note] { return note.existsAsFile(); }, 30000);
        std::printf ("website: %s\n", opened ? "opened" : clicked ? "not opened" : "no link");
        std::fflush (stdout);
        return 0;
    }

    // A host that deletes its own program file, so that the helper's execv fails, and reports exit handlers
    // that run in another process than itself.
    int hostAnEditorWithoutItsProgram()
    {
        static const auto host = getpid();
        std::atexit (
            []
            {
                if (getpid() != host)
                {
                    std::printf ("%s\n", forkRanExitHandlers);
                    std::fflush (stdout);
                }
            });
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).deleteFile();

        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        {
            EditorWindow window;
            runMessageLoopFor (500);
        }
        std::printf ("editor closed\n");
        std::fflush (stdout);
        return 0;
    }
} // namespace
} // namespace feedback::test

int main (int argc, char** argv)
{
    if (const auto helperExitCode = feedback::test::runAsWebViewHelperIfAsked (argc, argv))
        return *helperExitCode;

    if (argc >= 2 && juce::String (argv[1]) == "--host-an-editor")
        return feedback::test::hostAnEditor (argc >= 3 && juce::String (argv[2]) == "--report-bare-names");

    if (argc >= 2 && juce::String (argv[1]) == "--host-an-editor-and-open-the-website")
        return feedback::test::hostAnEditorAndOpenTheWebsite();

    if (argc >= 2 && juce::String (argv[1]) == "--host-an-editor-without-its-program")
        return feedback::test::hostAnEditorWithoutItsProgram();

    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
