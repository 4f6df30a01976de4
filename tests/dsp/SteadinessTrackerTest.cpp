// SteadinessTracker: the target from the window's coefficient of variation, the 0.08 s smoothing, the
// quiet decay and the circular window.
#include "dsp/SteadinessTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace
{
using feedback::dsp::SteadinessTracker;

std::unique_ptr<SteadinessTracker> makeTracker (double sampleRate)
{
    auto tracker = std::make_unique<SteadinessTracker>();
    tracker->prepare (sampleRate);
    return tracker;
}

// Envelope patterns whose window statistics are known; periods divide 4096, so a full window is exact.
struct TargetCase
{
    const char* name;
    double sampleRate;
    std::function<float (int)> envelope;
    // One minus deviation over mean, held at 0 or above: samples alternating between 0.05 and 0.15
    // have mean 0.1 and deviation 0.05, which gives 1 - 0.5 = 0.5.
    float expectedSteadiness;
    float tolerance = 1e-3f;
};

class SteadinessTarget : public testing::TestWithParam<TargetCase>
{
};

TEST_P (SteadinessTarget, SettlesOnOneMinusTheCoefficientOfVariation)
{
    const auto& c = GetParam();
    auto tracker = makeTracker (c.sampleRate);
    float steadiness = 0.0f;
    // The first 4096 samples still mix with the zeros left by prepare. At 48 kHz that is about
    // 1.07 time constants, so their effect has died out by the end.
    for (int n = 0; n < static_cast<int> (2.0 * c.sampleRate); ++n) // 25 time constants
        steadiness = tracker->process (c.envelope (n));

    EXPECT_NEAR (steadiness, c.expectedSteadiness, c.tolerance);
    // The tolerance alone would let -0.0005 pass where 0 is expected, so the range is checked
    // separately.
    EXPECT_GE (steadiness, 0.0f);
    EXPECT_LE (steadiness, 1.0f);
}

INSTANTIATE_TEST_SUITE_P (
    Windows, SteadinessTarget,
    testing::Values (
        TargetCase{ "Flat", 48000.0, [] (int) { return 0.01f; }, 1.0f },
        // The incrementally kept float sums leave a rounding spread that weighs more at low levels.
        TargetCase{ "FlatJustAboveMinimum", 44100.0, [] (int) { return 0.0015f; }, 1.0f, 5e-3f },
        TargetCase{ "MeanTenthDeviationHalf", 48000.0, [] (int n) { return n % 2 == 0 ? 0.05f : 0.15f; }, 0.5f },
        TargetCase{ "SlowSquareSameStatistics", 96000.0, [] (int n) { return (n / 64) % 2 == 0 ? 0.05f : 0.15f; },
                    0.5f },
        TargetCase{ "DeviationQuarterOfMean", 48000.0, [] (int n) { return n % 2 == 0 ? 0.3f : 0.5f; }, 0.75f },
        TargetCase{ "DeviationEqualsMean", 48000.0, [] (int n) { return n % 2 == 0 ? 0.0f : 0.2f; }, 0.0f },
        TargetCase{ "DeviationAboveMeanClamps", 44100.0, [] (int n) { return n % 4 == 0 ? 0.2f : 0.0f; }, 0.0f }),
    [] (const testing::TestParamInfo<TargetCase>& p) { return std::string (p.param.name); });

TEST (SteadinessTracker, RisesWithA80MillisecondTimeConstant)
{
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        auto tracker = makeTracker (sampleRate);
        // Until the window is full its zeros hold the target below 1. Afterwards the target is a
        // constant 1 and the remaining gap shrinks as a pure exponential.
        for (int n = 0; n < SteadinessTracker::windowLength; ++n)
            tracker->process (0.01f);
        const float start = tracker->steadiness;
        ASSERT_LT (start, 0.9f);

        float steadiness = start;
        for (int n = 0; n < static_cast<int> (std::lround (0.08 * sampleRate)); ++n)
            steadiness = tracker->process (0.01f);
        EXPECT_NEAR ((1.0f - steadiness) / (1.0f - start), std::exp (-1.0f), 1e-3f) << sampleRate;
    }
}

TEST (SteadinessTracker, SmoothingCoefficient)
{
    auto tracker = makeTracker (48000.0);
    EXPECT_NEAR (tracker->smoothingCoefficient, std::exp (-1.0 / (0.08 * 48000.0)), 1e-7);
}

// Below a window mean of 0.001 the steadiness only decays, by exactly the smoothing coefficient per sample.
struct QuietCase
{
    const char* name;
    std::function<float (int)> envelope;
};

class SteadinessQuiet : public testing::TestWithParam<QuietCase>
{
};

TEST_P (SteadinessQuiet, DecaysGeometricallyWhateverTheSpread)
{
    auto tracker = makeTracker (48000.0);
    tracker->steadiness = 0.8f;
    const float coefficient = tracker->smoothingCoefficient;

    // 10000 samples go round the window more than twice, so the rule is also checked after values
    // start leaving it.
    for (int n = 0; n < 10000; ++n)
    {
        const float before = tracker->steadiness;
        // Exact equality requires one float multiplication per sample and no pull towards a
        // target; the assertion stops at the first mismatch.
        ASSERT_EQ (tracker->process (GetParam().envelope (n)), before * coefficient) << n;
    }
}

// Each mean stays under 0.001 with a different spread: 0.0009 with none, where the target would
// otherwise be 1; 0.00095 with a deviation as large; and 0, where dividing by the mean is
// impossible.
INSTANTIATE_TEST_SUITE_P (BelowMinimumMean, SteadinessQuiet,
                          testing::Values (QuietCase{ "FlatJustBelow", [] (int) { return 0.0009f; } },
                                           QuietCase{ "Spiky", [] (int n) { return n % 2 == 0 ? 0.0f : 0.0019f; } },
                                           QuietCase{ "Silence", [] (int) { return 0.0f; } }),
                          [] (const testing::TestParamInfo<QuietCase>& p) { return std::string (p.param.name); });

TEST (SteadinessTracker, FallsAwayOnceTheWindowDrainsAfterANote)
{
    auto tracker = makeTracker (48000.0);
    for (int n = 0; n < 48000; ++n)
        tracker->process (0.5f);
    EXPECT_GT (tracker->steadiness, 0.99f);

    // While the window still holds the note the spread is huge, so the target is 0 anyway.
    for (int n = 0; n < SteadinessTracker::windowLength; ++n)
        tracker->process (0.0f);
    EXPECT_LT (tracker->steadiness, 0.5f);

    const float drained = tracker->steadiness;
    tracker->process (0.0f);
    EXPECT_EQ (tracker->steadiness, drained * tracker->smoothingCoefficient);
}

TEST (SteadinessTracker, ValueLeavingTheWindowIsTheOneWritten4096SamplesEarlier)
{
    auto tracker = makeTracker (48000.0);
    for (int n = 0; n < SteadinessTracker::windowLength; ++n)
        tracker->process (static_cast<float> (n + 1)); // sums stay exact integers
    EXPECT_EQ (tracker->writeIndex, 0);
    // The sum is 8390656, below 2^24, up to which a float holds every integer.
    EXPECT_EQ (tracker->runningSum, 4096.0f * 4097.0f / 2.0f);

    for (int n = 0; n < 3; ++n)
    {
        const float before = tracker->runningSum;
        tracker->process (0.0f);
        // The zeros push out 1, 2 and 3 in turn, so the sum steps down to 8390655, 8390653 and
        // 8390650.
        EXPECT_EQ (tracker->runningSum, before - static_cast<float> (n + 1));
        EXPECT_EQ (tracker->writeIndex, n + 1);
    }
}

TEST (SteadinessTracker, PrepareClearsWindowAndState)
{
    auto tracker = makeTracker (44100.0);
    // More than one lap, so the index has wrapped to 904 and every slot is non-zero before the
    // reset.
    for (int n = 0; n < 5000; ++n)
        tracker->process (0.3f + 0.1f * static_cast<float> (n % 3));

    tracker->prepare (48000.0);
    EXPECT_EQ (tracker->writeIndex, 0);
    EXPECT_EQ (tracker->runningSum, 0.0f);
    EXPECT_EQ (tracker->runningSumOfSquares, 0.0f);
    EXPECT_EQ (tracker->steadiness, 0.0f);
    // Old values left here would later be subtracted from a sum that no longer contains them.
    for (const float value : tracker->window)
        ASSERT_EQ (value, 0.0f);
}
} // namespace
