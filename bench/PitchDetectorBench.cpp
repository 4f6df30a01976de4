// Cost of the pitch analysis: one whole analysis (all 1023 lags and the finishing step) and one slice.
#include "dsp/PitchDetector.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace
{
using feedback::dsp::PitchDetector;

// A detector holding 2048 samples of a harmonic-rich 196 Hz tone at 48 kHz. On the heap: the detector
// is 40 kB, which is no concern inside the processor but more than a benchmark's stack should carry.
std::unique_ptr<PitchDetector> makeLoadedDetector()
{
    auto detector = std::make_unique<PitchDetector>();
    detector->prepare (48000.0);
    for (int n = 0; n < PitchDetector::frameLength; ++n)
    {
        const double phase = 2.0 * std::numbers::pi * 196.0 * n / 48000.0;
        detector->pushSample (
            static_cast<float> (0.5 * std::sin (phase) + 0.3 * std::sin (2.0 * phase) + 0.15 * std::sin (3.0 * phase)));
    }
    return detector;
}

// Shown in seconds per lag ("120n" is 120 ns).
void reportTimePerLag (benchmark::State& state, int lagsPerIteration)
{
    state.counters["time_per_lag"] = benchmark::Counter (static_cast<double> (state.iterations()) * lagsPerIteration,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PitchFullAnalysis (benchmark::State& state)
{
    auto detector = makeLoadedDetector();
    for (auto _ : state)
    {
        detector->startAnalysis();
        benchmark::DoNotOptimize (detector->advanceAnalysis (PitchDetector::lagCount));
        benchmark::DoNotOptimize (detector->pitch);
    }
    reportTimePerLag (state, PitchDetector::lagCount - 1);
}
BENCHMARK (BM_PitchFullAnalysis)->Unit (benchmark::kMicrosecond);

// One 128-lag slice (lags 385..512) in the middle of an analysis; no finishing step.
void BM_PitchSlice128 (benchmark::State& state)
{
    auto detector = makeLoadedDetector();
    detector->startAnalysis();
    for (auto _ : state)
    {
        detector->stage = PitchDetector::Stage::Differencing;
        detector->nextLag = 385;
        benchmark::DoNotOptimize (detector->advanceAnalysis (128));
        benchmark::ClobberMemory();
    }
    reportTimePerLag (state, 128);
}
BENCHMARK (BM_PitchSlice128)->Unit (benchmark::kMicrosecond);
} // namespace
