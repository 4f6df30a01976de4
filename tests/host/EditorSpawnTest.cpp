// Editors opened in a busy host start their processes without forking it. A fork copies the host's page
// tables and marks all its memory copy-on-write, and the host's audio thread stalls at its next write for as
// long as that takes (tens of milliseconds in a host holding a gigabyte): an audible dropout at each opening.
// The host here is a copy of the test program run under strace, which reports every process and thread its
// threads create; only threads and spawns (clone with CLONE_VM) may come from it. The bench
// (bench/editor/EditorStallBench.cpp) times the audio thread in the same host without strace.
#include "host/EditorSpawnTest.h"
#include "editor/CreationTrace.h"
#include "host/BusyHost.h"
#include "host/PluginLoading.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace feedback::test
{
namespace
{
    // The host's own lines on its standard output, among the test framework's.
    constexpr const char* hostReport = "busy host: ";

    void report (const juce::String& text)
    {
        std::cout << hostReport << text << std::endl;
    }

    std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat&& format, const juce::String& path)
    {
        juce::String error;
        return instantiate (format, path, nullptr, error);
    }

    constexpr int vst3Editors = 4, lv2Editors = 2;

    // The host under strace: 1 GB resident, four VST3 and two LV2 instances on the audio thread, all six
    // editors opened at once, then closed again.
    int runBusyHost()
    {
        report ("pid " + juce::String (getpid()));
        const WindowManagerAtoms atoms;
        const ResidentMemory session (1024);

        std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
        for (int i = 0; i < vst3Editors; ++i)
            instances.push_back (
                load (juce::VST3PluginFormat(), bundlePath ("TOLVANE_VST3_BUNDLE", TOLVANE_VST3_PATH)));
        for (int i = 0; i < lv2Editors; ++i)
            instances.push_back (load (juce::LV2PluginFormat(), bundlePath ("TOLVANE_LV2_BUNDLE", TOLVANE_LV2_PATH)));
        std::vector<juce::AudioPluginInstance*> running;
        for (auto& instance : instances)
        {
            if (instance == nullptr)
            {
                report ("an instance did not load");
                return 1;
            }
            running.push_back (instance.get());
        }

        {
            const AudioThread audio (running, 600.0);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
            const auto before = audio.blocksDone();
            const OpenEditors editors (running, 180000);
            report ("helpers " + juce::String (editors.helpersStarted()) + " of " + juce::String (running.size()));
            report (juce::String::formatted ("longest block while the editors opened %.2f ms, before %.2f ms (under "
                                             "strace; the bench times it without)",
                                             audio.longestBlockMs (before, audio.blocksDone()),
                                             audio.longestBlockMs (0, before)));
        }
        instances.clear();
        report ("done");
        return 0;
    }

    // A copy of this program as the busy host: six editors opened at once, each helper (and JUCE's theme
    // query) started by a spawn.
    class BusyHostOpensEditorsWithoutForking final : public ::testing::Test
    {
    public:
        void TestBody() override
        {
            if (!straceProgram.existsAsFile())
                GTEST_SKIP() << "strace is not installed";

            TracedRun run (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                           { "--gtest_filter=EditorStart.RunTheBusyHost" }, { "TOLVANE_BUSY_HOST=1" });
            pid_t hostPid = 0;
            int helpers = -1;
            juce::StringArray reports;
            for (const auto deadline = juce::Time::getMillisecondCounter() + 600000;
                 !reports.contains ("done") && juce::Time::getMillisecondCounter() < deadline;)
            {
                const auto line = run.process.readLine (100);
                if (!line.startsWith (hostReport))
                    continue;
                const auto text = line.fromFirstOccurrenceOf (hostReport, false, false);
                std::cout << text << std::endl;
                reports.add (text);
                if (text.startsWith ("pid "))
                    hostPid = (pid_t) text.fromFirstOccurrenceOf ("pid ", false, false).getIntValue();
                if (text.startsWith ("helpers "))
                    helpers = text.fromFirstOccurrenceOf ("helpers ", false, false).getIntValue();
            }
            run.finish();

            ASSERT_GT (hostPid, 0) << "the host did not start under strace";
            ASSERT_TRUE (reports.contains ("done")) << reports.joinIntoString ("\n");
            EXPECT_EQ (helpers, vst3Editors + lv2Editors) << "not every editor started its helper";
            expectOnlySpawns (run.processesStartedBy (hostPid), vst3Editors + lv2Editors);
        }
    };

    // The Standalone, on a fresh home folder, shows its editor: its helper (and the theme query) too are
    // started by a spawn. It has an audio thread of its own.
    class StandaloneStartsItsHelperWithoutForking final : public ::testing::Test
    {
    public:
        void TestBody() override
        {
            if (!straceProgram.existsAsFile())
                GTEST_SKIP() << "strace is not installed";

            const WindowManagerAtoms atoms;
            const juce::TemporaryFile home;
            ASSERT_TRUE (home.getFile().createDirectory());
            const auto program = bundlePath ("TOLVANE_STANDALONE", TOLVANE_STANDALONE_PATH);
            TracedRun run (program, {}, { "HOME=" + home.getFile().getFullPathName() });

            // strace is this test's child, the Standalone strace's, the helper the Standalone's.
            const auto childRunning = [] (pid_t parent, const juce::String& commandLinePart)
            {
                for (const auto child : childrenOf (parent))
                    if (commandLineOf (child).contains (commandLinePart))
                        return child;
                return 0;
            };
            pid_t standalone = 0;
            bool helperRuns = false;
            for (const auto deadline = juce::Time::getMillisecondCounter() + 120000;
                 !helperRuns && juce::Time::getMillisecondCounter() < deadline;)
            {
                juce::Thread::sleep (100);
                if (const auto strace = childRunning (getpid(), straceProgram.getFullPathName()); standalone == 0)
                    standalone = strace > 0 ? childRunning (strace, program) : 0;
                helperRuns = standalone > 0 && childRunning (standalone, "--juce-gtkwebkitfork-child") > 0;
            }
            ASSERT_GT (standalone, 0) << "the Standalone did not start under strace";
            EXPECT_TRUE (helperRuns) << "the Standalone started no helper";
            juce::Thread::sleep (1000);
            kill (standalone, SIGTERM);
            run.finish();

            expectOnlySpawns (run.processesStartedBy (standalone), 1);
        }
    };
} // namespace

void registerEditorSpawnTests()
{
    struct BusyHost final : ::testing::Test
    {
        void TestBody() override
        {
            EXPECT_EQ (runBusyHost(), 0);
        }
    };
    if (std::getenv ("TOLVANE_BUSY_HOST") != nullptr)
    {
        ::testing::RegisterTest ("EditorStart", "RunTheBusyHost", nullptr, nullptr, __FILE__, __LINE__,
                                 []() -> ::testing::Test* { return new BusyHost; });
        return;
    }
    ::testing::RegisterTest ("EditorStart", "BusyHostOpensEditorsWithoutForking", nullptr, nullptr, __FILE__, __LINE__,
                             []() -> ::testing::Test* { return new BusyHostOpensEditorsWithoutForking; });
    ::testing::RegisterTest ("EditorStart", "StandaloneStartsItsHelperWithoutForking", nullptr, nullptr, __FILE__,
                             __LINE__,
                             []() -> ::testing::Test* { return new StandaloneStartsItsHelperWithoutForking; });
}
} // namespace feedback::test
