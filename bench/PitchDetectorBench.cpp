// Cost of the pitch analysis: one whole analysis (all 1023 lags and the finishing step), the finishing step
// alone, one slice, the difference function alone on each instruction-set path against a plain scalar loop
// that must give the same bits, and likewise the octave check's Goertzel recurrences side by side against
// the same recurrences run one after another.
#include "BenchSummary.h"
#include "dsp/PitchDetector.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <numbers>

namespace
{
using feedback::dsp::OctaveCheck;
using feedback::dsp::PitchDetector;
using Differences = std::array<float, PitchDetector::frameLength>;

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
    detector->startAnalysis();
    return detector;
}

// The difference function written the obvious way: one lag after another, each one serial chain of
// additions. Where GCC can prove the arrays apart it may run several lags side by side by itself; the
// attribute keeps this reference scalar in any context, so the figures always compare against the same.
[[gnu::noinline, gnu::optimize ("no-tree-vectorize")]] void plainDifferences (const float* frame, float* out)
{
    for (int tau = 1; tau < 1024; ++tau)
    {
        float sum = 0.0f;
        for (int j = 0; j < 1024; ++j)
        {
            const float d = frame[j] - frame[j + tau];
            sum += d * d;
        }
        out[tau] = sum;
    }
}

bool sameBits (const float* a, const float* b)
{
    return std::memcmp (a + 1, b + 1, sizeof (float) * (PitchDetector::lagCount - 1)) == 0;
}

const Differences& referenceDifferences (const PitchDetector& detector)
{
    static Differences reference{};
    plainDifferences (detector.getFrame().data(), reference.data());
    return reference;
}

// A steady clock for timing a single call: it is read without a system call, unlike the thread's CPU clock.
double steadySeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

double threadSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + 1e-9 * static_cast<double> (t.tv_nsec);
}

// CPU microseconds per iteration of each benchmark, for the summary. 0 = not run.
struct PitchFigures
{
    double fullAnalysis = 0, plain = 0, baseline = 0, avx2 = 0;
    double finishing = 0, goertzelPlain = 0, goertzelSideBySide = 0;
    bool allIdentical = true;
    bool goertzelIdentical = true;
} figures;

// Shown in seconds per lag ("120n" is 120 ns).
void reportTimePerLag (benchmark::State& state, int lagsPerIteration)
{
    state.counters["time_per_lag"] = benchmark::Counter (static_cast<double> (state.iterations()) * lagsPerIteration,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void reportIdentity (benchmark::State& state, bool identical)
{
    state.counters["bit_identical"] = identical ? 1.0 : 0.0;
    figures.allIdentical = figures.allIdentical && identical;
    if (!identical)
        state.SkipWithError ("difference values differ from the plain loop");
}

void BM_PitchFullAnalysis (benchmark::State& state)
{
    auto detector = makeLoadedDetector();
    const double start = threadSeconds();
    for (auto _ : state)
    {
        detector->startAnalysis();
        benchmark::DoNotOptimize (detector->advanceAnalysis (PitchDetector::lagCount));
        benchmark::DoNotOptimize (detector->getPitch());
    }
    figures.fullAnalysis = 1e6 * (threadSeconds() - start) / static_cast<double> (state.iterations());
    reportTimePerLag (state, PitchDetector::lagCount - 1);
    reportIdentity (state,
                    sameBits (detector->getDifferenceFunction().data(), referenceDifferences (*detector).data()));
    state.SetLabel (PitchDetector::hasAvx2() ? "AVX2 path" : "baseline path");
}
BENCHMARK (BM_PitchFullAnalysis)->Unit (benchmark::kMicrosecond);

// The finishing step (normalisation, lag choice, tracking and the octave check) on a frame whose differences
// are computed: what the call that computes the last lag adds to it. Only that call is timed; its one lag of
// differences is about a thousandth of the analysis.
void BM_PitchFinishingStep (benchmark::State& state)
{
    auto detector = makeLoadedDetector();
    double seconds = 0.0;
    for (auto _ : state)
    {
        detector->startAnalysis();
        detector->advanceAnalysis (PitchDetector::lagCount - 2);
        const double start = steadySeconds();
        benchmark::DoNotOptimize (detector->advanceAnalysis (1));
        benchmark::DoNotOptimize (detector->getPitch());
        const double elapsed = steadySeconds() - start;
        seconds += elapsed;
        state.SetIterationTime (elapsed);
    }
    figures.finishing = 1e6 * seconds / static_cast<double> (state.iterations());
}
BENCHMARK (BM_PitchFinishingStep)->UseManualTime()->Unit (benchmark::kMicrosecond);

using GoertzelCoefficients = std::array<float, OctaveCheck::goertzelLanes>;

// The lanes as the octave check fills them for E2: four octaves, then 3 fk and 5 fk of the lower three.
GoertzelCoefficients octaveCheckCoefficients()
{
    GoertzelCoefficients coefficients{};
    const float multiples[] = { 1.0f, 2.0f, 4.0f, 8.0f, 3.0f, 5.0f, 6.0f, 10.0f, 12.0f, 20.0f };
    for (std::size_t k = 0; k < std::size (multiples); ++k)
        coefficients[k] = 2.0f * std::cos ((6.2831855f / 48000.0f) * 82.41f * multiples[k]);
    return coefficients;
}

// Each recurrence by itself, one after another: every step waits on the one before it.
[[gnu::noinline, gnu::optimize ("no-tree-vectorize")]] void plainGoertzels (const float* frame, const float* window,
                                                                            const float* coefficients, float* powers)
{
    for (int k = 0; k < OctaveCheck::goertzelLanes; ++k)
    {
        const float c = coefficients[k];
        float s1 = 0.0f, s2 = 0.0f;
        for (int n = 0; n < PitchDetector::frameLength; ++n)
        {
            const float s = frame[n] * window[n] + c * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        powers[k] = s1 * s1 + s2 * s2 - c * s1 * s2;
    }
}

template <typename Compute>
void runGoertzels (benchmark::State& state, Compute compute, double& microseconds)
{
    const auto detector = makeLoadedDetector();
    const auto coefficients = octaveCheckCoefficients();
    GoertzelCoefficients powers{}, reference{};
    const double start = threadSeconds();
    for (auto _ : state)
    {
        compute (detector->getFrame().data(), detector->getWindow().data(), coefficients.data(), powers.data());
        benchmark::ClobberMemory();
    }
    microseconds = 1e6 * (threadSeconds() - start) / static_cast<double> (state.iterations());
    plainGoertzels (detector->getFrame().data(), detector->getWindow().data(), coefficients.data(), reference.data());
    const bool identical = std::memcmp (powers.data(), reference.data(), sizeof powers) == 0;
    state.counters["bit_identical"] = identical ? 1.0 : 0.0;
    figures.goertzelIdentical = figures.goertzelIdentical && identical;
    if (!identical)
        state.SkipWithError ("Goertzel powers differ from the plain recurrences");
}

void BM_OctaveGoertzelsOneAfterAnother (benchmark::State& state)
{
    runGoertzels (state, plainGoertzels, figures.goertzelPlain);
}
BENCHMARK (BM_OctaveGoertzelsOneAfterAnother)->Unit (benchmark::kMicrosecond);

void BM_OctaveGoertzelsSideBySide (benchmark::State& state)
{
    runGoertzels (state, OctaveCheck::goertzelPowers, figures.goertzelSideBySide);
}
BENCHMARK (BM_OctaveGoertzelsSideBySide)->Unit (benchmark::kMicrosecond);

// One 128-lag slice (lags 385..512) in the middle of an analysis; no finishing step. Only the slice is timed.
void BM_PitchSlice128 (benchmark::State& state)
{
    auto detector = makeLoadedDetector();
    for (auto _ : state)
    {
        detector->startAnalysis();
        detector->advanceAnalysis (384);
        const double start = steadySeconds();
        benchmark::DoNotOptimize (detector->advanceAnalysis (128));
        benchmark::ClobberMemory();
        state.SetIterationTime (steadySeconds() - start);
    }
    reportTimePerLag (state, 128);
}
BENCHMARK (BM_PitchSlice128)->UseManualTime()->Unit (benchmark::kMicrosecond);

// The difference function alone, lags 1..1023, by the given routine.
template <typename Compute>
void runDifferences (benchmark::State& state, Compute compute, double& microseconds)
{
    const auto detector = makeLoadedDetector();
    auto out = std::make_unique<Differences>();
    const double start = threadSeconds();
    for (auto _ : state)
    {
        compute (detector->getFrame().data(), out->data());
        benchmark::ClobberMemory();
    }
    microseconds = 1e6 * (threadSeconds() - start) / static_cast<double> (state.iterations());
    reportTimePerLag (state, PitchDetector::lagCount - 1);
    reportIdentity (state, sameBits (out->data(), referenceDifferences (*detector).data()));
}

void BM_DifferencePlainScalar (benchmark::State& state)
{
    runDifferences (state, plainDifferences, figures.plain);
}
BENCHMARK (BM_DifferencePlainScalar)->Unit (benchmark::kMicrosecond);

void BM_DifferenceBaselinePath (benchmark::State& state)
{
    runDifferences (
        state,
        [] (const float* frame, float* out)
        { PitchDetector::computeDifferencesBaseline (frame, out, 1, PitchDetector::lagCount); },
        figures.baseline);
}
BENCHMARK (BM_DifferenceBaselinePath)->Unit (benchmark::kMicrosecond);

void BM_DifferenceAvx2Path (benchmark::State& state)
{
    if (!PitchDetector::hasAvx2())
    {
        state.SkipWithError ("this processor has no AVX2");
        return;
    }
    runDifferences (
        state,
        [] (const float* frame, float* out)
        { PitchDetector::computeDifferencesAvx2 (frame, out, 1, PitchDetector::lagCount); },
        figures.avx2);
}
BENCHMARK (BM_DifferenceAvx2Path)->Unit (benchmark::kMicrosecond);

void printLine (const char* what, double microseconds)
{
    if (microseconds <= 0.0)
        return;
    std::printf ("  %-52s %8.1f us", what, microseconds);
    if (figures.plain > 0.0)
        std::printf ("   %5.1fx faster than the plain loop", figures.plain / microseconds);
    std::printf ("\n");
}
} // namespace

void feedback::bench::printPitchSummary()
{
    if (figures.fullAnalysis <= 0.0 && figures.plain <= 0.0)
        return;

    std::printf ("\nPitch analysis (1023 lags x 1024 products; CPU time per run):\n");
    printLine ("plain scalar difference loop (reference)", figures.plain);
    printLine ("difference slices, baseline x86-64 path", figures.baseline);
    printLine ("difference slices, AVX2 path", figures.avx2);
    printLine (PitchDetector::hasAvx2() ? "full analysis as the plug-in runs it (AVX2 path)"
                                        : "full analysis as the plug-in runs it (baseline path)",
               figures.fullAnalysis);
    std::printf ("  difference values bit-identical to the plain loop: %s\n", figures.allIdentical ? "yes" : "NO");
    if (figures.fullAnalysis > 0.0 && figures.plain > 0.0)
    {
        const double speedup = figures.plain / figures.fullAnalysis;
        std::printf ("  goal: full analysis at least 8x faster than the plain loop: %.1fx, %s\n", speedup,
                     speedup >= 8.0 && figures.allIdentical ? "met" : "NOT met");
    }

    if (figures.finishing > 0.0)
        std::printf ("  %-52s %8.1f us\n", "finishing step alone (normalisation, lag, octave check)",
                     figures.finishing);
    if (figures.goertzelPlain > 0.0 && figures.goertzelSideBySide > 0.0)
        std::printf ("  octave check's %d Goertzel recurrences: %.1f us side by side, %.1f us one after another"
                     " (%.1fx); bit-identical: %s\n",
                     OctaveCheck::goertzelLanes, figures.goertzelSideBySide, figures.goertzelPlain,
                     figures.goertzelPlain / figures.goertzelSideBySide, figures.goertzelIdentical ? "yes" : "NO");
    if (figures.finishing > 0.0 && figures.fullAnalysis > 0.0)
    {
        const double share = 100.0 * figures.finishing / figures.fullAnalysis;
        std::printf ("  goal: finishing step under 10 %% of the full analysis: %.1f %%, %s\n", share,
                     share < 10.0 && figures.goertzelIdentical ? "met" : "NOT met");
    }
}
