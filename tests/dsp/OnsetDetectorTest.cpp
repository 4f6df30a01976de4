// OnsetDetector: pluck and re-pluck tests with their strict bars, the gate's two conditions, the settle
// hold, the duck ramp, the capped counters and the empty block.
#include "dsp/OnsetDetector.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>

namespace
{
using feedback::dsp::OnsetDetector;

constexpr float defaultThreshold = 0.01f; // -40 dB: half is 0.005
constexpr float steady = 0.9f;

OnsetDetector makeDetector (double sampleRate = 48000.0)
{
    OnsetDetector detector;
    detector.prepare (sampleRate);
    return detector;
}

void feed (OnsetDetector& detector, float peak, int blocks, int numSamples = 512, float steadiness = steady,
           float gateThreshold = defaultThreshold)
{
    for (int b = 0; b < blocks; ++b)
        detector.process (peak, steadiness, gateThreshold, numSamples);
}

// A detector that has heard a steady note of the given peak for five seconds: level caught up,
// no onset for longer than the re-trigger window, duck fully open.
OnsetDetector makeSettled (float peak, int numSamples = 512, double sampleRate = 48000.0)
{
    auto detector = makeDetector (sampleRate);
    feed (detector, peak, static_cast<int> (5.0 * sampleRate / numSamples), numSamples);
    return detector;
}

TEST (OnsetDetector, NewDetectorState)
{
    const OnsetDetector detector;
    EXPECT_EQ (detector.sampleRate, 44100.0);
    EXPECT_EQ (detector.settleSamples, 0);
    EXPECT_EQ (detector.samplesSinceOnset, 0);
    EXPECT_TRUE (detector.rearmed);
    EXPECT_FALSE (detector.gateClosed);
    EXPECT_EQ (detector.duckStartGain, 1.0f);
    EXPECT_EQ (detector.duckEndGain, 1.0f);
}

struct PrepareCase
{
    double sampleRate;
    int settleSamples;
    int retriggerWindowSamples;
    int cap;
};

class OnsetDetectorPrepare : public testing::TestWithParam<PrepareCase>
{
};

TEST_P (OnsetDetectorPrepare, HoldLengthsAndLongPastEvents)
{
    const auto [sampleRate, settle, retrigger, cap] = GetParam();
    auto detector = makeDetector (sampleRate);
    EXPECT_EQ (detector.settleSamples, settle);
    EXPECT_EQ (detector.retriggerWindowSamples, retrigger);
    EXPECT_EQ (detector.samplesSinceOnset, cap);
    EXPECT_EQ (detector.samplesSinceDisturbance, cap);
    EXPECT_TRUE (detector.rearmed);
    EXPECT_EQ (detector.smoothedLevel, 0.0f);
    EXPECT_EQ (detector.peakHold, 0.0f);
    EXPECT_EQ (detector.duckEndGain, 1.0f);

    // Prepare again after activity: everything back.
    feed (detector, 0.5f, 3);
    detector.prepare (sampleRate);
    EXPECT_EQ (detector.samplesSinceOnset, cap);
    EXPECT_EQ (detector.peakHold, 0.0f);
    EXPECT_EQ (detector.onsetPeak, 0.0f);
    EXPECT_TRUE (detector.rearmed);
    EXPECT_EQ (detector.duckStartGain, 1.0f);
}

INSTANTIATE_TEST_SUITE_P (Rates, OnsetDetectorPrepare,
                          testing::Values (PrepareCase{ 48000.0, 10559, 21599, 480000 },
                                           PrepareCase{ 44100.0, 9701, 19844, 441000 },
                                           PrepareCase{ 96000.0, 21119, 43199, 960000 }));

// After prepare the level is 0, so the first block above half the threshold is an onset.
struct FirstBlockCase
{
    float peak;
    float gateThreshold;
    bool onset;
};

class OnsetDetectorFirstBlock : public testing::TestWithParam<FirstBlockCase>
{
};

TEST_P (OnsetDetectorFirstBlock, OnsetOnlyAboveHalfTheThreshold)
{
    const auto [peak, gateThreshold, onset] = GetParam();
    auto detector = makeDetector();
    detector.process (peak, steady, gateThreshold, 512);

    EXPECT_EQ (detector.samplesSinceOnset == 0, onset);
    EXPECT_EQ (detector.rearmed, !onset);
    EXPECT_EQ (detector.samplesSinceDisturbance == 0, onset);
    if (onset)
    {
        EXPECT_EQ (detector.onsetPeak, peak);
        EXPECT_LT (detector.duckEndGain, 1.0f);
    }
    else
    {
        EXPECT_EQ (detector.duckEndGain, 1.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, OnsetDetectorFirstBlock,
                          testing::Values (FirstBlockCase{ 0.006f, defaultThreshold, true },
                                           FirstBlockCase{ 0.005f, defaultThreshold, false },
                                           FirstBlockCase{ 0.004f, defaultThreshold, false },
                                           FirstBlockCase{ 0.9f, 0.1f, true }, FirstBlockCase{ 0.04f, 0.1f, false },
                                           FirstBlockCase{ 0.0f, 0.0f, false }));

// The pluck tests, from a hand-set state; every case is above half the threshold.
struct PluckCase
{
    const char* name;
    float level;        // smoothedLevel before the block
    float previousPeak; // blockPeak of the block before
    bool inWindow;      // samplesSinceOnset inside the re-trigger window, else exactly at its end
    bool rearmed;
    float peak;
    int numSamples;
    bool onset;
};

class OnsetDetectorPluck : public testing::TestWithParam<PluckCase>
{
};

TEST_P (OnsetDetectorPluck, StrictBarsAndReTriggerRules)
{
    const auto& c = GetParam();
    auto detector = makeDetector();
    detector.smoothedLevel = c.level;
    detector.previousPeak = c.previousPeak;
    detector.samplesSinceOnset = c.inWindow ? 4800 : detector.retriggerWindowSamples;
    detector.rearmed = c.rearmed;
    detector.onsetPeak = c.rearmed ? 0.0f : 0.35f; // not re-armed by this block's peak either

    detector.process (c.peak, steady, defaultThreshold, c.numSamples);
    EXPECT_EQ (detector.samplesSinceOnset == 0, c.onset);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, OnsetDetectorPluck,
    testing::Values (PluckCase{ "DoubleIsNotAPluck", 0.1f, 0.1f, false, true, 0.2f, 512, false },
                     PluckCase{ "AboveDoubleIsAPluck", 0.1f, 0.1f, false, true, std::nextafter (0.2f, 1.0f), 512,
                                true },
                     PluckCase{ "DoubleCountsOutsideTheWindowToo", 0.1f, 0.1f, false, false, 0.21f, 512, true },
                     PluckCase{ "RiseAtTheWindowEndIsNotAPluck", 0.1f, 0.1f, false, true, 0.18f, 512, false },
                     PluckCase{ "InWindowRise1Point8", 0.1f, 0.18f, true, true, 0.18f, 512, true },
                     PluckCase{ "InWindowExactly1Point7", 0.1f, 1.7f * 0.1f, true, true, 1.7f * 0.1f, 512, false },
                     PluckCase{ "InWindowNotRearmed", 0.1f, 0.18f, true, false, 0.18f, 512, false },
                     PluckCase{ "GrowthAboveTheBar", 0.2f, 0.3f / 1.21f, true, true, 0.3f, 512, true },
                     PluckCase{ "GrowthBelowTheBar", 0.2f, 0.3f / 1.19f, true, true, 0.3f, 512, false },
                     PluckCase{ "GrowthOutsideTheWindow", 0.2f, 0.3f / 1.5f, false, true, 0.3f, 512, false },
                     PluckCase{ "ShortBlocksUseThe1Point15Bar", 0.2f, 0.3f / 1.16f, true, true, 0.3f, 128, true },
                     PluckCase{ "ShortBlocksBelow1Point15", 0.2f, 0.3f / 1.14f, true, true, 0.3f, 128, false },
                     PluckCase{ "NoGrowthFromSilence", 0.2f, 0.0f, true, true, 0.3f, 512, false }),
    [] (const testing::TestParamInfo<PluckCase>& p) { return std::string (p.param.name); });

TEST (OnsetDetector, PluckAtOrBelowHalfTheThresholdIsNoOnsetWhateverItsGrowth)
{
    auto detector = makeDetector();
    detector.smoothedLevel = 0.0001f;
    detector.previousPeak = 0.0001f;
    detector.samplesSinceOnset = 100;
    detector.process (0.005f, steady, defaultThreshold, 512);
    EXPECT_NE (detector.samplesSinceOnset, 0);
}

// Within the window, a re-pluck of 1.8 x the level needs the level to have dipped below 80 % of the
// largest peak since the onset first.
TEST (OnsetDetector, ReArmingNeedsTheDipBelow80Percent)
{
    for (const float onsetPeak : { 0.5f, 0.3f })
    {
        SCOPED_TRACE (onsetPeak);
        const bool dips = 0.36f < 0.8f * onsetPeak;
        auto detector = makeDetector();
        detector.smoothedLevel = 0.2f;
        detector.previousPeak = 0.36f; // no fast growth
        detector.samplesSinceOnset = 4800;
        detector.rearmed = false;
        detector.onsetPeak = onsetPeak;

        detector.process (0.36f, steady, defaultThreshold, 512); // 1.8 x level: not yet
        EXPECT_EQ (detector.samplesSinceOnset, 4800 + 512);
        EXPECT_EQ (detector.rearmed, dips);

        const float next = 1.8f * detector.smoothedLevel;
        detector.process (next, steady, defaultThreshold, 512);
        EXPECT_EQ (detector.samplesSinceOnset == 0, dips);
    }
}

// A string plucked, left ringing (decaying 1/e per second) and plucked again 1.3 x louder: within the
// re-trigger window that is found by the growth test; later it is not a pluck at all.
struct RepluckCase
{
    double repluckSeconds;
    bool onset;
};

class OnsetDetectorRepluck : public testing::TestWithParam<RepluckCase>
{
};

TEST_P (OnsetDetectorRepluck, RingingStringRepluck)
{
    const auto [repluckSeconds, expectOnset] = GetParam();
    constexpr int n = 256;
    constexpr double blockSeconds = n / 48000.0;
    auto detector = makeSettled (0.001f, n); // quiet, below half the threshold

    std::optional<double> lastOnset;
    const int repluckBlock = static_cast<int> (repluckSeconds / blockSeconds);
    for (int b = 0; b < repluckBlock; ++b)
    {
        const auto peak = static_cast<float> (0.5 * std::exp (-b * blockSeconds));
        detector.process (peak, steady, defaultThreshold, n);
        if (detector.samplesSinceOnset == 0)
            lastOnset = b * blockSeconds;
    }
    ASSERT_TRUE (lastOnset.has_value());
    ASSERT_TRUE (detector.rearmed);
    EXPECT_LT (*lastOnset, 0.3);

    const float ringing = detector.previousPeak;
    EXPECT_LE (1.3f * ringing, 1.7f * detector.smoothedLevel); // the level tests cannot find it
    detector.process (1.3f * ringing, steady, defaultThreshold, n);
    EXPECT_EQ (detector.samplesSinceOnset == 0, expectOnset);
}

INSTANTIATE_TEST_SUITE_P (Times, OnsetDetectorRepluck,
                          testing::Values (RepluckCase{ 0.5, true }, RepluckCase{ 0.6, true },
                                           RepluckCase{ 1.0, false }, RepluckCase{ 2.0, false }));

// The gate closes only below max(half, 0.002) and below a quarter of the peak hold; both strict.
struct GateCase
{
    const char* name;
    float peak;
    float peakHold;
    float gateThreshold;
    bool closed;
};

class OnsetDetectorGate : public testing::TestWithParam<GateCase>
{
};

TEST_P (OnsetDetectorGate, BothConditions)
{
    const auto& c = GetParam();
    auto detector = makeDetector();
    detector.peakHold = c.peakHold;
    detector.smoothedLevel = c.peak; // no pluck
    detector.process (c.peak, steady, c.gateThreshold, 512);
    EXPECT_EQ (detector.gateClosed, c.closed);
}

INSTANTIATE_TEST_SUITE_P (Cases, OnsetDetectorGate,
                          testing::Values (GateCase{ "BelowBoth", 0.004f, 0.02f, defaultThreshold, true },
                                           GateCase{ "AtHalfTheThreshold", 0.005f, 0.1f, defaultThreshold, false },
                                           GateCase{ "AtAQuarterOfTheHold", 0.004f, 0.016f, defaultThreshold, false },
                                           GateCase{ "QuietButNotFallen", 0.001f, 0.003f, defaultThreshold, false },
                                           GateCase{ "LowThresholdUsesTheFloor", 0.0015f, 0.1f, 0.002f, true },
                                           GateCase{ "AtTheFloor", 0.002f, 0.1f, 0.002f, false },
                                           GateCase{ "AboveTheFloor", 0.003f, 0.1f, 0.002f, false },
                                           GateCase{ "NoHoldNoGate", 0.0f, 0.0f, defaultThreshold, false },
                                           GateCase{ "HighThreshold", 0.04f, 0.5f, 0.1f, true }),
                          [] (const testing::TestParamInfo<GateCase>& p) { return std::string (p.param.name); });

TEST (OnsetDetector, SteadyQuietInputKeepsTheGateOpenUntilItFallsAway)
{
    auto detector = makeDetector();
    for (int b = 0; b < 1000; ++b) // more than ten seconds
    {
        detector.process (0.003f, steady, defaultThreshold, 512);
        ASSERT_FALSE (detector.gateClosed) << b;
    }
    detector.process (0.0005f, steady, defaultThreshold, 512);
    EXPECT_TRUE (detector.gateClosed);
}

// At 48 kHz with 512-sample blocks: peak hold factor 0.98676, level coefficient 0.96998, duck
// coefficients 0.78896 falling and 0.97889 rising.
TEST (OnsetDetector, BlockCoefficientsAt48kHz)
{
    auto detector = makeDetector();
    detector.process (0.5f, steady, defaultThreshold, 512); // onset: target 0
    EXPECT_NEAR (detector.smoothedLevel, 0.5f * (1.0f - 0.96998f), 1e-5f);
    EXPECT_NEAR (detector.duckEndGain, 0.78896f, 1e-5f);

    detector.process (0.0f, steady, defaultThreshold, 512);
    EXPECT_NEAR (detector.peakHold, 0.5f * 0.98676f, 1e-5f);
    EXPECT_EQ (detector.smoothedLevel, 0.0f); // falls at once

    auto calm = makeSettled (0.1f);
    calm.duckEndGain = 0.0f;
    calm.process (0.1f, steady, defaultThreshold, 512);
    EXPECT_NEAR (calm.duckEndGain, 1.0f - 0.97889f, 1e-5f);
}

TEST (OnsetDetector, HoldAndLevelTimeConstants)
{
    auto detector = makeDetector();
    detector.process (0.5f, steady, defaultThreshold, 480); // 10 ms blocks
    const float hold = detector.peakHold;
    feed (detector, 0.0f, 80, 480); // 0.8 s
    EXPECT_NEAR (detector.peakHold / hold, std::exp (-1.0f), 1e-3f);

    auto level = makeDetector();
    feed (level, 0.2f, 35, 480); // 0.35 s
    EXPECT_NEAR (level.smoothedLevel / 0.2f, 1.0f - std::exp (-1.0f), 1e-3f);
}

// After an onset the duck target stays 0 until the first block at whose end 0.22 s of undisturbed input
// has been counted, in whole blocks.
struct SettleCase
{
    double sampleRate;
    int numSamples;
    int blocksUntilRelease;
};

class OnsetDetectorSettle : public testing::TestWithParam<SettleCase>
{
};

TEST_P (OnsetDetectorSettle, DuckHeldDownForTheSettleTime)
{
    const auto [sampleRate, numSamples, blocksUntilRelease] = GetParam();
    auto detector = makeSettled (0.1f, numSamples, sampleRate);
    ASSERT_NEAR (detector.duckEndGain, 1.0f, 1e-3f);

    detector.process (0.25f, steady, defaultThreshold, numSamples); // pluck
    ASSERT_EQ (detector.samplesSinceOnset, 0);

    int released = 0;
    for (int b = 1; b <= blocksUntilRelease + 5 && released == 0; ++b)
    {
        const float previousEnd = detector.duckEndGain;
        detector.process (0.12f, steady, defaultThreshold, numSamples);
        ASSERT_EQ (detector.duckStartGain, previousEnd); // continuous from block to block
        ASSERT_NE (detector.samplesSinceOnset, 0) << "calm blocks must not be onsets";
        if (detector.duckEndGain > detector.duckStartGain)
            released = b;
    }
    EXPECT_EQ (released, blocksUntilRelease);
}

INSTANTIATE_TEST_SUITE_P (Blocks, OnsetDetectorSettle,
                          testing::Values (SettleCase{ 48000.0, 512, 21 }, SettleCase{ 48000.0, 64, 165 },
                                           SettleCase{ 48000.0, 1, 10559 }, SettleCase{ 44100.0, 512, 19 },
                                           SettleCase{ 48000.0, 16384, 1 }));

TEST (OnsetDetector, ClosedGateKeepsTheToneDucked)
{
    auto detector = makeSettled (0.1f);
    feed (detector, 0.001f, 200); // the note fell away: gate closed, calm
    EXPECT_TRUE (detector.gateClosed);
    EXPECT_GE (detector.samplesSinceDisturbance, detector.settleSamples);
    EXPECT_LT (detector.duckEndGain, 1e-6f);
    EXPECT_LE (detector.duckEndGain, detector.duckStartGain);
}

TEST (OnsetDetector, LoudUnsteadyInputKeepsTheToneDuckedWithoutOnsets)
{
    auto detector = makeSettled (0.1f);
    const int onsetCount = detector.samplesSinceOnset;
    const bool rearmed = detector.rearmed;

    for (int b = 1; b <= 100; ++b)
    {
        detector.process (0.1f, 0.1f, defaultThreshold, 512);
        ASSERT_EQ (detector.samplesSinceDisturbance, 0);
        ASSERT_NE (detector.samplesSinceOnset, 0);
        ASSERT_EQ (detector.rearmed, rearmed);
        ASSERT_LE (detector.duckEndGain, detector.duckStartGain);
    }
    EXPECT_EQ (detector.samplesSinceOnset, std::min (onsetCount + 100 * 512, 480000));
    EXPECT_LT (detector.duckEndGain, 1e-6f);

    // Quiet unsteadiness (at or below half the threshold) does not disturb.
    auto quiet = makeSettled (0.005f);
    quiet.process (0.005f, 0.0f, defaultThreshold, 512);
    EXPECT_NE (quiet.samplesSinceDisturbance, 0);
}

TEST (OnsetDetector, CountersStopAtTenSeconds)
{
    auto detector = makeDetector();
    detector.process (0.5f, steady, defaultThreshold, 512);
    feed (detector, 0.0f, 2000); // 21 s
    EXPECT_EQ (detector.samplesSinceOnset, 480000);
    EXPECT_EQ (detector.samplesSinceDisturbance, 480000);

    detector.process (0.5f, steady, defaultThreshold, 512);
    detector.process (0.0f, steady, defaultThreshold, INT_MAX);
    EXPECT_EQ (detector.samplesSinceOnset, 480000);
    EXPECT_EQ (detector.samplesSinceDisturbance, 480000);
}

// An empty block: level and previous peak to 0, gate closed if anything is held, re-armed, and the
// counters, the hold and the duck gain where they were.
TEST (OnsetDetector, EmptyBlock)
{
    for (const int numSamples : { 0, -5 })
    {
        SCOPED_TRACE (numSamples);
        auto detector = makeDetector();
        feed (detector, 0.3f, 10);
        detector.process (0.2f, steady, defaultThreshold, 512);
        ASSERT_FALSE (detector.rearmed);
        const auto before = detector;

        detector.process (0.0f, 0.0f, defaultThreshold, numSamples);
        EXPECT_EQ (detector.smoothedLevel, 0.0f);
        EXPECT_EQ (detector.previousPeak, 0.0f);
        EXPECT_TRUE (detector.gateClosed);
        EXPECT_TRUE (detector.rearmed);
        EXPECT_EQ (detector.samplesSinceOnset, before.samplesSinceOnset);
        EXPECT_EQ (detector.samplesSinceDisturbance, before.samplesSinceDisturbance);
        EXPECT_EQ (detector.peakHold, before.peakHold);
        EXPECT_EQ (detector.duckStartGain, before.duckEndGain);
        EXPECT_NEAR (detector.duckEndGain, before.duckEndGain, 1e-7f);
    }

    auto fresh = makeDetector();
    fresh.process (0.0f, 0.0f, defaultThreshold, 0);
    EXPECT_FALSE (fresh.gateClosed); // nothing held yet
    EXPECT_EQ (fresh.duckEndGain, 1.0f);
}
} // namespace
