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
    EXPECT_EQ (detector.getSampleRate(), 44100.0);
    EXPECT_EQ (detector.getSettleSamples(), 0);
    EXPECT_EQ (detector.getSamplesSinceOnset(), 0);
    EXPECT_TRUE (detector.isRearmed());
    EXPECT_FALSE (detector.isGateClosed());
    EXPECT_EQ (detector.getDuckStartGain(), 1.0f);
    EXPECT_EQ (detector.getDuckEndGain(), 1.0f);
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
    EXPECT_EQ (detector.getSettleSamples(), settle);
    EXPECT_EQ (detector.getRetriggerWindowSamples(), retrigger);
    EXPECT_EQ (detector.getSamplesSinceOnset(), cap);
    EXPECT_EQ (detector.getSamplesSinceDisturbance(), cap);
    EXPECT_TRUE (detector.isRearmed());
    EXPECT_EQ (detector.getSmoothedLevel(), 0.0f);
    EXPECT_EQ (detector.getPeakHold(), 0.0f);
    EXPECT_EQ (detector.getDuckEndGain(), 1.0f);

    // Prepare again after activity: everything back.
    feed (detector, 0.5f, 3);
    detector.prepare (sampleRate);
    EXPECT_EQ (detector.getSamplesSinceOnset(), cap);
    EXPECT_EQ (detector.getPeakHold(), 0.0f);
    EXPECT_EQ (detector.getOnsetPeak(), 0.0f);
    EXPECT_TRUE (detector.isRearmed());
    EXPECT_EQ (detector.getDuckStartGain(), 1.0f);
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

    EXPECT_EQ (detector.getSamplesSinceOnset() == 0, onset);
    EXPECT_EQ (detector.isRearmed(), !onset);
    EXPECT_EQ (detector.getSamplesSinceDisturbance() == 0, onset);
    if (onset)
    {
        EXPECT_EQ (detector.getOnsetPeak(), peak);
        EXPECT_LT (detector.getDuckEndGain(), 1.0f);
    }
    else
    {
        EXPECT_EQ (detector.getDuckEndGain(), 1.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, OnsetDetectorFirstBlock,
                          testing::Values (FirstBlockCase{ 0.006f, defaultThreshold, true },
                                           FirstBlockCase{ 0.005f, defaultThreshold, false },
                                           FirstBlockCase{ 0.004f, defaultThreshold, false },
                                           FirstBlockCase{ 0.9f, 0.1f, true }, FirstBlockCase{ 0.04f, 0.1f, false },
                                           FirstBlockCase{ 0.0f, 0.0f, false }));

// The pluck tests. Each case reaches its state the way a player does, through a history of blocks, and checks
// that it got there before the block under test; every case is above half the threshold.
enum class History
{
    JustPlucked,       // a loud pluck, then one block at the level: level and previous peak exact, in the window
    WindowJustOver,    // the same, then the level held until the window has exactly run out; still re-armed
    RingingUnreleased, // the level held from silence: never dipped below 80 % of the onset, inside the window
    HeldLong           // the level held from silence for seconds: not re-armed, long outside the window
};

constexpr int historyBlock = 512;

OnsetDetector afterHistory (History history, float level)
{
    auto detector = makeDetector();
    switch (history)
    {
        case History::JustPlucked:
        case History::WindowJustOver:
        {
            // The pluck leaves a smoothed level far above the next block's peak, which then becomes the level.
            detector.process (10.0f, steady, defaultThreshold, historyBlock);
            detector.process (level, steady, defaultThreshold, historyBlock);
            if (history == History::WindowJustOver)
            {
                int remaining = detector.getRetriggerWindowSamples() - detector.getSamplesSinceOnset();
                for (; remaining > 0; remaining -= historyBlock)
                    detector.process (level, steady, defaultThreshold, std::min (remaining, historyBlock));
            }
            break;
        }
        case History::RingingUnreleased:
            // Each block is an onset until the level has risen past half the peak; stop while still close.
            while (detector.getSmoothedLevel() < 0.8f * level)
                detector.process (level, steady, defaultThreshold, historyBlock);
            break;
        case History::HeldLong:
            feed (detector, level, static_cast<int> (5.0 * 48000.0 / historyBlock), historyBlock);
            break;
    }
    return detector;
}

struct PluckCase
{
    const char* name;
    History history;
    float level;                      // the peak the history plays
    float (*peakAfter) (float level); // the block under test, from the smoothed level the history left
    int numSamples;
    bool onset;
};

// Blocks this long put the growth bar out of reach (10^(7.5 x 16384 / 48000) = 363), so only the level counts.
constexpr int noGrowth = 16384;

class OnsetDetectorPluck : public testing::TestWithParam<PluckCase>
{
};

TEST_P (OnsetDetectorPluck, StrictBarsAndReTriggerRules)
{
    const auto& c = GetParam();
    auto detector = afterHistory (c.history, c.level);
    const int window = detector.getRetriggerWindowSamples();
    switch (c.history)
    {
        case History::JustPlucked:
            ASSERT_EQ (detector.getSmoothedLevel(), c.level);
            ASSERT_LT (detector.getSamplesSinceOnset(), window);
            ASSERT_TRUE (detector.isRearmed());
            break;
        case History::WindowJustOver:
            ASSERT_EQ (detector.getSmoothedLevel(), c.level);
            ASSERT_EQ (detector.getSamplesSinceOnset(), window);
            ASSERT_TRUE (detector.isRearmed());
            break;
        case History::RingingUnreleased:
            ASSERT_LT (detector.getSamplesSinceOnset(), window);
            ASSERT_FALSE (detector.isRearmed());
            break;
        case History::HeldLong:
            ASSERT_GE (detector.getSamplesSinceOnset(), window);
            ASSERT_FALSE (detector.isRearmed());
            break;
    }

    const float peak = c.peakAfter (detector.getSmoothedLevel());
    detector.process (peak, steady, defaultThreshold, c.numSamples);
    EXPECT_EQ (detector.getSamplesSinceOnset() == 0, c.onset) << "peak " << peak;
}

float doubled (float level)
{
    return 2.0f * level;
}
float aboveDouble (float level)
{
    return std::nextafter (2.0f * level, 1.0f);
}
float times2Point1 (float level)
{
    return 2.1f * level;
}
float times1Point8 (float level)
{
    return 1.8f * level;
}
float times1Point7 (float level)
{
    return 1.7f * level;
}
float to0Point3 (float)
{
    return 0.3f;
}

INSTANTIATE_TEST_SUITE_P (
    Cases, OnsetDetectorPluck,
    testing::Values (
        PluckCase{ "DoubleIsNotAPluck", History::WindowJustOver, 0.1f, doubled, 512, false },
        PluckCase{ "AboveDoubleIsAPluck", History::WindowJustOver, 0.1f, aboveDouble, 512, true },
        PluckCase{ "DoubleCountsOutsideTheWindowToo", History::HeldLong, 0.1f, times2Point1, 512, true },
        PluckCase{ "RiseAtTheWindowEndIsNotAPluck", History::WindowJustOver, 0.1f, times1Point8, 512, false },
        PluckCase{ "InWindowRise1Point8", History::JustPlucked, 0.1f, times1Point8, noGrowth, true },
        PluckCase{ "InWindowExactly1Point7", History::JustPlucked, 0.1f, times1Point7, noGrowth, false },
        PluckCase{ "InWindowNotRearmed", History::RingingUnreleased, 0.1f, times1Point8, noGrowth, false },
        // The previous peak is the level here: the growth from it to 0.3 is exactly the case's ratio.
        PluckCase{ "GrowthAboveTheBar", History::JustPlucked, 0.3f / 1.21f, to0Point3, 512, true },
        PluckCase{ "GrowthBelowTheBar", History::JustPlucked, 0.3f / 1.19f, to0Point3, 512, false },
        PluckCase{ "GrowthOutsideTheWindow", History::WindowJustOver, 0.3f / 1.5f, to0Point3, 512, false },
        PluckCase{ "ShortBlocksUseThe1Point15Bar", History::JustPlucked, 0.3f / 1.16f, to0Point3, 128, true },
        PluckCase{ "ShortBlocksBelow1Point15", History::JustPlucked, 0.3f / 1.14f, to0Point3, 128, false }),
    [] (const testing::TestParamInfo<PluckCase>& p) { return std::string (p.param.name); });

TEST (OnsetDetector, PluckAtOrBelowHalfTheThresholdIsNoOnsetWhateverItsGrowth)
{
    // Inside the window of a pluck whose note fell to almost nothing at once: re-armed, level 0.0001.
    auto detector = afterHistory (History::JustPlucked, 0.0001f);
    ASSERT_TRUE (detector.isRearmed());
    const int before = detector.getSamplesSinceOnset();
    detector.process (0.005f, steady, defaultThreshold, 512); // fifty times the level, yet only half the bar
    EXPECT_EQ (detector.getSamplesSinceOnset(), before + 512);
}

// Within the window, a re-pluck of 1.8 x the level needs the level to have dipped below 80 % of the
// largest peak since the onset first.
TEST (OnsetDetector, ReArmingNeedsTheDipBelow80Percent)
{
    for (const float onsetPeak : { 0.5f, 0.3f })
    {
        SCOPED_TRACE (onsetPeak);
        // A note that rings at onsetPeak until its smoothed level reaches 0.18: still inside the window of its
        // last onset and never re-armed.
        auto detector = makeDetector();
        while (detector.getSmoothedLevel() < 0.18f)
            detector.process (onsetPeak, steady, defaultThreshold, 512);
        ASSERT_FALSE (detector.isRearmed());
        ASSERT_EQ (detector.getOnsetPeak(), onsetPeak);
        const int sinceOnset = detector.getSamplesSinceOnset();
        ASSERT_LT (sinceOnset + 1024, detector.getRetriggerWindowSamples());

        const float first = 1.8f * detector.getSmoothedLevel(); // no fast growth from onsetPeak either
        const bool dips = first < 0.8f * onsetPeak;
        detector.process (first, steady, defaultThreshold, 512); // 1.8 x level: not yet
        EXPECT_EQ (detector.getSamplesSinceOnset(), sinceOnset + 512);
        EXPECT_EQ (detector.isRearmed(), dips);

        const float next = 1.8f * detector.getSmoothedLevel();
        detector.process (next, steady, defaultThreshold, 512);
        EXPECT_EQ (detector.getSamplesSinceOnset() == 0, dips);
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
        if (detector.getSamplesSinceOnset() == 0)
            lastOnset = b * blockSeconds;
    }
    ASSERT_TRUE (lastOnset.has_value());
    ASSERT_TRUE (detector.isRearmed());
    EXPECT_LT (*lastOnset, 0.3);

    const float ringing = detector.getPreviousPeak();
    EXPECT_LE (1.3f * ringing, 1.7f * detector.getSmoothedLevel()); // the level tests cannot find it
    detector.process (1.3f * ringing, steady, defaultThreshold, n);
    EXPECT_EQ (detector.getSamplesSinceOnset() == 0, expectOnset);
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
    detector.process (c.peakHold, steady, c.gateThreshold, 512); // the hold starts at this block's peak
    ASSERT_EQ (detector.getPeakHold(), c.peakHold);
    detector.process (c.peak, steady, c.gateThreshold, 512);
    EXPECT_EQ (detector.isGateClosed(), c.closed);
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

// Once closed, the gate opens again only 3 dB over both of its bars: a note hovering at the bar, two strings
// beating, does not chatter through it. The hold here is 0.02, so a quarter of it is 0.005, the same as half
// the threshold.
struct ReopeningCase
{
    const char* name;
    float peakAfterClosing;
    bool closed;
};

class OnsetDetectorGateReopening : public testing::TestWithParam<ReopeningCase>
{
};

TEST_P (OnsetDetectorGateReopening, ThreeDecibelsOverTheBars)
{
    const auto& c = GetParam();
    auto detector = makeDetector();
    detector.process (0.02f, steady, defaultThreshold, 16);
    detector.process (0.004f, steady, defaultThreshold, 16);
    ASSERT_TRUE (detector.isGateClosed());
    detector.process (c.peakAfterClosing, steady, defaultThreshold, 16);
    EXPECT_EQ (detector.isGateClosed(), c.closed);
}

INSTANTIATE_TEST_SUITE_P (Cases, OnsetDetectorGateReopening,
                          testing::Values (ReopeningCase{ "BackAtTheBar", 0.0051f, true },
                                           ReopeningCase{ "TwoDecibelsOver", 0.0063f, true },
                                           ReopeningCase{ "ThreeDecibelsOver", 0.0071f, false },
                                           ReopeningCase{ "ANewNote", 0.05f, false }),
                          [] (const testing::TestParamInfo<ReopeningCase>& p) { return std::string (p.param.name); });

// A clip after the host's digital silence is judged against nothing the last clip played: its note is a
// pluck, and the gate does not close on it for lying far under the last clip's peak.
TEST (OnsetDetector, ANewClipForgetsTheLastClipsPeak)
{
    for (const bool newClip : { true, false })
    {
        auto detector = makeDetector();
        detector.process (0.5f, steady, defaultThreshold, 512);
        feed (detector, 0.3f, 20);
        if (newClip)
            detector.startClip();
        detector.process (0.012f, steady, defaultThreshold, 512);
        EXPECT_EQ (detector.getSamplesSinceOnset() == 0, newClip) << "a pluck of its own";
        detector.process (0.004f, steady, defaultThreshold, 512); // under half the threshold, a third of 0.012
        EXPECT_EQ (detector.isGateClosed(), !newClip);
    }
}

TEST (OnsetDetector, SteadyQuietInputKeepsTheGateOpenUntilItFallsAway)
{
    auto detector = makeDetector();
    for (int b = 0; b < 1000; ++b) // more than ten seconds
    {
        detector.process (0.003f, steady, defaultThreshold, 512);
        ASSERT_FALSE (detector.isGateClosed()) << b;
    }
    detector.process (0.0005f, steady, defaultThreshold, 512);
    EXPECT_TRUE (detector.isGateClosed());
}

// At 48 kHz with 512-sample blocks: peak hold factor 0.98676, level coefficient 0.96998, duck
// coefficients 0.78896 falling and 0.97889 rising.
TEST (OnsetDetector, BlockCoefficientsAt48kHz)
{
    auto detector = makeDetector();
    detector.process (0.5f, steady, defaultThreshold, 512); // onset: target 0
    EXPECT_NEAR (detector.getSmoothedLevel(), 0.5f * (1.0f - 0.96998f), 1e-5f);
    EXPECT_NEAR (detector.getDuckEndGain(), 0.78896f, 1e-5f);

    detector.process (0.0f, steady, defaultThreshold, 512);
    EXPECT_NEAR (detector.getPeakHold(), 0.5f * 0.98676f, 1e-5f);
    EXPECT_EQ (detector.getSmoothedLevel(), 0.0f); // falls at once

    // Released after a pluck has settled: the distance to 1 shrinks by the rising coefficient per block.
    auto calm = makeSettled (0.1f);
    calm.process (0.25f, steady, defaultThreshold, 512);
    do
        calm.process (0.12f, steady, defaultThreshold, 512);
    while (!(calm.getDuckEndGain() > calm.getDuckStartGain()));
    EXPECT_NEAR ((1.0f - calm.getDuckEndGain()) / (1.0f - calm.getDuckStartGain()), 0.97889f, 1e-5f);
}

TEST (OnsetDetector, HoldAndLevelTimeConstants)
{
    auto detector = makeDetector();
    detector.process (0.5f, steady, defaultThreshold, 480); // 10 ms blocks
    const float hold = detector.getPeakHold();
    feed (detector, 0.0f, 80, 480); // 0.8 s
    EXPECT_NEAR (detector.getPeakHold() / hold, std::exp (-1.0f), 1e-3f);

    auto level = makeDetector();
    feed (level, 0.2f, 35, 480); // 0.35 s
    EXPECT_NEAR (level.getSmoothedLevel() / 0.2f, 1.0f - std::exp (-1.0f), 1e-3f);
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
    ASSERT_NEAR (detector.getDuckEndGain(), 1.0f, 1e-3f);

    detector.process (0.25f, steady, defaultThreshold, numSamples); // pluck
    ASSERT_EQ (detector.getSamplesSinceOnset(), 0);

    int released = 0;
    for (int b = 1; b <= blocksUntilRelease + 5 && released == 0; ++b)
    {
        const float previousEnd = detector.getDuckEndGain();
        detector.process (0.12f, steady, defaultThreshold, numSamples);
        ASSERT_EQ (detector.getDuckStartGain(), previousEnd); // continuous from block to block
        ASSERT_NE (detector.getSamplesSinceOnset(), 0) << "calm blocks must not be onsets";
        if (detector.getDuckEndGain() > detector.getDuckStartGain())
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
    EXPECT_TRUE (detector.isGateClosed());
    EXPECT_GE (detector.getSamplesSinceDisturbance(), detector.getSettleSamples());
    EXPECT_LT (detector.getDuckEndGain(), 1e-6f);
    EXPECT_LE (detector.getDuckEndGain(), detector.getDuckStartGain());
}

TEST (OnsetDetector, LoudUnsteadyInputKeepsTheToneDuckedWithoutOnsets)
{
    auto detector = makeSettled (0.1f);
    const int onsetCount = detector.getSamplesSinceOnset();
    const bool rearmed = detector.isRearmed();

    for (int b = 1; b <= 100; ++b)
    {
        detector.process (0.1f, 0.1f, defaultThreshold, 512);
        ASSERT_EQ (detector.getSamplesSinceDisturbance(), 0);
        ASSERT_NE (detector.getSamplesSinceOnset(), 0);
        ASSERT_EQ (detector.isRearmed(), rearmed);
        ASSERT_LE (detector.getDuckEndGain(), detector.getDuckStartGain());
    }
    EXPECT_EQ (detector.getSamplesSinceOnset(), std::min (onsetCount + 100 * 512, 480000));
    EXPECT_LT (detector.getDuckEndGain(), 1e-6f);

    // Quiet unsteadiness (at or below half the threshold) does not disturb.
    auto quiet = makeSettled (0.005f);
    quiet.process (0.005f, 0.0f, defaultThreshold, 512);
    EXPECT_NE (quiet.getSamplesSinceDisturbance(), 0);
}

TEST (OnsetDetector, CountersStopAtTenSeconds)
{
    auto detector = makeDetector();
    detector.process (0.5f, steady, defaultThreshold, 512);
    feed (detector, 0.0f, 2000); // 21 s
    EXPECT_EQ (detector.getSamplesSinceOnset(), 480000);
    EXPECT_EQ (detector.getSamplesSinceDisturbance(), 480000);

    detector.process (0.5f, steady, defaultThreshold, 512);
    detector.process (0.0f, steady, defaultThreshold, INT_MAX);
    EXPECT_EQ (detector.getSamplesSinceOnset(), 480000);
    EXPECT_EQ (detector.getSamplesSinceDisturbance(), 480000);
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
        ASSERT_FALSE (detector.isRearmed());
        const auto before = detector;

        detector.process (0.0f, 0.0f, defaultThreshold, numSamples);
        EXPECT_EQ (detector.getSmoothedLevel(), 0.0f);
        EXPECT_EQ (detector.getPreviousPeak(), 0.0f);
        EXPECT_TRUE (detector.isGateClosed());
        EXPECT_TRUE (detector.isRearmed());
        EXPECT_EQ (detector.getSamplesSinceOnset(), before.getSamplesSinceOnset());
        EXPECT_EQ (detector.getSamplesSinceDisturbance(), before.getSamplesSinceDisturbance());
        EXPECT_EQ (detector.getPeakHold(), before.getPeakHold());
        EXPECT_EQ (detector.getDuckStartGain(), before.getDuckEndGain());
        EXPECT_NEAR (detector.getDuckEndGain(), before.getDuckEndGain(), 1e-7f);
    }

    auto fresh = makeDetector();
    fresh.process (0.0f, 0.0f, defaultThreshold, 0);
    EXPECT_FALSE (fresh.isGateClosed()); // nothing held yet
    EXPECT_EQ (fresh.getDuckEndGain(), 1.0f);
}
} // namespace
