// Time to read the worst saved states of each kind (many attributes, deep nesting, many children, one long
// attribute value) at 35 KB, 256 KiB and 1 MiB: the host waits for setStateInformation on the thread that loads
// the project, so every one must stay far below anything a user would notice (goal: under 50 ms).
#include "plugin/PluginProcessor.h"
#include "tests/plugin/StateBytes.h"

#include <benchmark/benchmark.h>

namespace
{
using feedback::test::Excess;

void BM_ReadHostileState (benchmark::State& state, Excess excess)
{
    const auto bytes = feedback::test::wrapState (feedback::test::hostileDocument (excess, int (state.range (0))));
    feedback::plugin::PluginProcessor processor;
    processor.setCurrentProgram (4);
    const float mixBefore = processor.parameterState.getRawParameterValue ("mix")->load();

    for (auto _ : state)
        processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));

    // Whether the state was taken or refused: a taken one sets mix to 0.9.
    const bool taken = processor.parameterState.getRawParameterValue ("mix")->load() != mixBefore;
    state.SetLabel (taken ? "taken" : "refused");
    state.counters["bytes"] = static_cast<double> (bytes.getSize());
}

constexpr int kilobytes35 = 35000;
constexpr int largestRead = 256 * 1024; // the longest text the reader parses; longer ones it refuses unread
constexpr int mebibyte = 1 << 20;

BENCHMARK_CAPTURE (BM_ReadHostileState, attributes, Excess::attributes)
    ->Arg (kilobytes35)
    ->Arg (largestRead)
    ->Arg (mebibyte)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_ReadHostileState, nesting, Excess::nesting)
    ->Arg (kilobytes35)
    ->Arg (largestRead)
    ->Arg (mebibyte)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_ReadHostileState, children, Excess::children)
    ->Arg (kilobytes35)
    ->Arg (largestRead)
    ->Arg (mebibyte)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_ReadHostileState, attribute_value, Excess::attributeValue)
    ->Arg (kilobytes35)
    ->Arg (largestRead)
    ->Arg (mebibyte)
    ->Unit (benchmark::kMillisecond);
} // namespace
