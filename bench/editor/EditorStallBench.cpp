// What opening editors costs the audio thread of a busy host: eight VST3 instances processing 128-sample
// blocks at 48 kHz on a thread of their own (real-time priority where the system grants it), the host holding
// 0 or 1 GB resident, and all eight editors opened at once. Prints the longest block while they open against
// the longest in the seconds before, as times and as shares of the block's 2.67 ms. Needs an X display (`make
// bench` runs it under Xvfb). TOLVANE_VST3_BUNDLE names another build's bundle, to compare.
#include "tests/host/BusyHost.h"
#include "tests/host/PluginLoading.h"

#include "RunBenchmarks.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace
{
using namespace feedback::test;

constexpr int editors = 8;

void EditorsOpeningInABusyHost (benchmark::State& state)
{
    const WindowManagerAtoms atoms;
    if (!atoms.made())
    {
        state.SkipWithError ("no X display; run under xvfb-run");
        return;
    }
    const ResidentMemory session ((size_t) state.range (0));

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::vector<juce::AudioPluginInstance*> running;
    for (int i = 0; i < editors; ++i)
    {
        juce::VST3PluginFormat format;
        juce::String error;
        instances.push_back (
            instantiate (format, bundlePath ("TOLVANE_VST3_BUNDLE", TOLVANE_VST3_PATH), nullptr, error));
        if (instances.back() == nullptr)
        {
            state.SkipWithError (("the VST3 did not load: " + error).toRawUTF8());
            return;
        }
        running.push_back (instances.back().get());
    }

    const AudioThread audio (running, 3600.0);
    auto* messageManager = juce::MessageManager::getInstance();
    double opening = 0, quiet = 0;
    for (auto _ : state)
    {
        const auto quietStart = audio.blocksDone();
        messageManager->runDispatchLoopUntil (2000);
        const auto openingStart = audio.blocksDone();
        int helpers = 0;
        {
            const OpenEditors open (running, 120000);
            helpers = open.helpersStarted();
        }
        const auto longestOpening = audio.longestBlockMs (openingStart, audio.blocksDone());
        const auto longestQuiet = audio.longestBlockMs (quietStart, openingStart);
        state.SetIterationTime (longestOpening / 1000.0);
        opening += longestOpening;
        quiet += longestQuiet;
        std::printf ("  %d editors (%d helpers), %lld MB resident%s: longest block while they opened %.2f ms "
                     "(%.0f %% of the block), before %.2f ms (%.0f %%)\n",
                     editors, helpers, (long long) state.range (0),
                     audio.usesRealtimePriority() ? "" : ", no real-time priority", longestOpening,
                     100.0 * longestOpening / AudioThread::blockMs, longestQuiet,
                     100.0 * longestQuiet / AudioThread::blockMs);
    }
    const auto runs = (double) state.iterations();
    state.counters["opening_ms"] = opening / runs;
    state.counters["quiet_ms"] = quiet / runs;
    state.counters["opening_share_of_block"] = opening / runs / AudioThread::blockMs;
}
BENCHMARK (EditorsOpeningInABusyHost)
    ->Arg (0)
    ->Arg (1024)
    ->Iterations (3)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return feedback::bench::runBenchmarks (argc, argv);
}
