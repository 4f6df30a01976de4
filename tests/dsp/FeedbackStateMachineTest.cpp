#include "dsp/FeedbackStateMachine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace feedback::dsp
{
namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 480; // 10 ms: block counts read as centiseconds

    // A held, steady, confidently pitched note well above the -40 dB gate, at the default parameters.
    AnalysisFrame heldNote (float pitchHz = 200.0f)
    {
        AnalysisFrame frame;
        frame.steadiness = 0.9f;
        frame.blockPeak = 0.2f;
        frame.confidence = 0.9f;
        frame.pitch = OptionalFrequency::of (pitchHz);
        frame.gateClosed = false;
        frame.sensitivity = 0.6f;
        frame.feedbackAmount = 0.5f;
        frame.attackSeconds = 0.4f;
        frame.releaseSeconds = 1.2f;
        frame.gateThreshold = 0.01f;
        return frame;
    }

    AnalysisFrame silence()
    {
        auto frame = heldNote();
        frame.steadiness = 0.0f;
        frame.blockPeak = 0.0f;
        frame.confidence = 0.0f;
        frame.pitch = OptionalFrequency::absent();
        return frame;
    }

    class FeedbackStateMachineTest : public ::testing::Test
    {
    protected:
        FeedbackStateMachine machine;

        void SetUp() override
        {
            machine.prepare (sampleRate);
        }

        // Steps until the machine is in target; returns the number of blocks taken, or -1 if it never got there.
        int runUntil (FeedbackState target, const AnalysisFrame& frame, int maxBlocks = 1000,
                      int numSamples = blockSize)
        {
            for (int block = 1; block <= maxBlocks; ++block)
            {
                machine.process (frame, numSamples);
                if (machine.getState() == target)
                    return block;
            }
            return -1;
        }

        void run (const AnalysisFrame& frame, int blocks, int numSamples = blockSize)
        {
            for (int block = 0; block < blocks; ++block)
                machine.process (frame, numSamples);
        }

        void reachSustain (const AnalysisFrame& frame = heldNote())
        {
            ASSERT_GT (runUntil (FeedbackState::Sustain, frame), 0);
        }

        void reachDecayWithGateClosed()
        {
            reachSustain();
            auto muted = heldNote();
            muted.gateClosed = true;
            machine.process (muted, blockSize);
            ASSERT_EQ (machine.getState(), FeedbackState::Decay);
        }
    };

    TEST_F (FeedbackStateMachineTest, PreparedMachineIsIdleWithoutLock)
    {
        reachSustain();
        machine.prepare (sampleRate);

        EXPECT_EQ (machine.getState(), FeedbackState::Idle);
        EXPECT_EQ (machine.getLevel(), 0.0f);
        EXPECT_FALSE (machine.getLockedPitch().present);
        EXPECT_EQ (machine.getNoteCount(), 0);
        EXPECT_EQ (machine.getSamplesSinceSpike(), static_cast<int> (sampleRate * 10.0));
    }

    TEST_F (FeedbackStateMachineTest, StateNumbersMatchTelemetry)
    {
        EXPECT_EQ (static_cast<int> (FeedbackState::Idle), 0);
        EXPECT_EQ (static_cast<int> (FeedbackState::Tracking), 1);
        EXPECT_EQ (static_cast<int> (FeedbackState::Armed), 2);
        EXPECT_EQ (static_cast<int> (FeedbackState::Rising), 3);
        EXPECT_EQ (static_cast<int> (FeedbackState::Sustain), 4);
        EXPECT_EQ (static_cast<int> (FeedbackState::Decay), 5);
        EXPECT_STREQ (feedbackStateName (FeedbackState::Sustain), "Sustain");
    }

    TEST_F (FeedbackStateMachineTest, PerBlockValuesFollowTheParameters)
    {
        auto frame = heldNote();
        frame.sensitivity = 1.0f;
        frame.attackSeconds = 2.0f;
        frame.releaseSeconds = 0.5f;
        machine.process (frame, blockSize);

        EXPECT_FLOAT_EQ (machine.getRiseStep(), 480.0f / (48000.0f * 2.0f));
        EXPECT_FLOAT_EQ (machine.getReleaseFactor(), std::exp (-480.0f / (48000.0f * 0.5f)));
        EXPECT_FLOAT_EQ (machine.getFastReleaseFactor(), std::exp (-480.0f / (48000.0f * 0.12f)));
        EXPECT_FLOAT_EQ (machine.getSteadinessThreshold(), 0.15f);
        EXPECT_EQ (machine.getRequiredSteadySamples(), 9600); // 0.2 s

        frame.releaseSeconds = 0.05f; // faster than the 0.12 s fast release: the release wins
        machine.process (frame, blockSize);
        EXPECT_FLOAT_EQ (machine.getFastReleaseFactor(), machine.getReleaseFactor());

        machine.process (frame, 0); // an empty block moves no ramp
        EXPECT_EQ (machine.getRiseStep(), 0.0f);
        EXPECT_EQ (machine.getReleaseFactor(), 1.0f);
        EXPECT_EQ (machine.getFastReleaseFactor(), 1.0f);
    }

    struct IdleExitCase
    {
        const char* name;
        float blockPeak;
        float steadiness;
        FeedbackState expected;
    };

    class IdleExitTest : public FeedbackStateMachineTest, public ::testing::WithParamInterface<IdleExitCase>
    {
    };

    // Both thresholds are strict: a peak exactly at the gate or a steadiness of exactly 0.1 stays Idle.
    TEST_P (IdleExitTest, TrackingNeedsPeakAboveGateAndSomeSteadiness)
    {
        auto frame = heldNote();
        frame.blockPeak = GetParam().blockPeak;
        frame.steadiness = GetParam().steadiness;
        machine.process (frame, blockSize);
        EXPECT_EQ (machine.getState(), GetParam().expected);
        EXPECT_FALSE (machine.getLockedPitch().present);
        EXPECT_EQ (machine.getLevel(), 0.0f);
    }

    INSTANTIATE_TEST_SUITE_P (
        Cases, IdleExitTest,
        ::testing::Values (IdleExitCase{ "peakAtGate", 0.01f, 0.5f, FeedbackState::Idle },
                           IdleExitCase{ "steadinessAtFloor", 0.2f, 0.1f, FeedbackState::Idle },
                           IdleExitCase{ "silence", 0.0f, 0.0f, FeedbackState::Idle },
                           IdleExitCase{ "peakJustAbove", 0.0101f, 0.5f, FeedbackState::Tracking },
                           IdleExitCase{ "steadinessJustAbove", 0.2f, 0.11f, FeedbackState::Tracking }),
        [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

    // A note of constant level from silence is a spike until the 0.25 s average passes 1/1.9 of it
    // (about 0.19 s); then it must stay spike-free for 0.45 s .. 0.2 s by sensitivity before arming,
    // and Rising follows 60 ms later.
    struct ArmTimingCase
    {
        float sensitivity;
        int armedBlock;
    };

    class ArmTimingTest : public FeedbackStateMachineTest, public ::testing::WithParamInterface<ArmTimingCase>
    {
    };

    TEST_P (ArmTimingTest, ArmsAfterSpikeFreeWaitAndRisesSixtyMillisecondsLater)
    {
        auto frame = heldNote();
        frame.sensitivity = GetParam().sensitivity;

        machine.process (frame, blockSize);
        ASSERT_EQ (machine.getState(), FeedbackState::Tracking);
        EXPECT_TRUE (machine.isSpike());

        const auto armedBlock = 1 + runUntil (FeedbackState::Armed, frame);
        EXPECT_EQ (armedBlock, GetParam().armedBlock);
        EXPECT_EQ (machine.getNoteCount(), 1);
        ASSERT_TRUE (machine.getLockedPitch().present);
        EXPECT_EQ (machine.getLockedPitch().hz, 200.0f);
        EXPECT_EQ (machine.getLevel(), 0.0f);

        EXPECT_EQ (runUntil (FeedbackState::Rising, frame), 6); // 60 ms in 10 ms blocks
    }

    // Last spike at block 18 (average 0.5132 of the peak; 0.5273 at block 19), then the wait in whole blocks.
    INSTANTIATE_TEST_SUITE_P (Sensitivities, ArmTimingTest,
                              ::testing::Values (ArmTimingCase{ 0.0f, 18 + 45 }, ArmTimingCase{ 0.6f, 18 + 30 },
                                                 ArmTimingCase{ 1.0f, 18 + 20 }));

    // Arming needs every condition at once; each case withholds one while the note is otherwise long steady.
    struct ArmConditionCase
    {
        const char* name;
        float steadiness;
        float confidence;
        bool pitchPresent;
        float gateThreshold;
        bool arms;
    };

    class ArmConditionTest : public FeedbackStateMachineTest, public ::testing::WithParamInterface<ArmConditionCase>
    {
    };

    TEST_P (ArmConditionTest, ArmingNeedsSteadinessConfidencePitchAndLevel)
    {
        const auto& c = GetParam();
        machine.process (heldNote(), blockSize); // enters Tracking on the first (spiking) block
        ASSERT_EQ (machine.getState(), FeedbackState::Tracking);

        auto frame = heldNote();
        frame.steadiness = c.steadiness;
        frame.confidence = c.confidence;
        frame.pitch = c.pitchPresent ? OptionalFrequency::of (200.0f) : OptionalFrequency::absent();
        frame.gateThreshold = c.gateThreshold;

        const auto blocks = runUntil (FeedbackState::Armed, frame, 200);
        if (c.arms)
        {
            EXPECT_GT (blocks, 0);
            EXPECT_EQ (machine.getNoteCount(), 1);
        }
        else
        {
            EXPECT_EQ (blocks, -1);
            EXPECT_EQ (machine.getState(), FeedbackState::Tracking);
            EXPECT_EQ (machine.getNoteCount(), 0);
            EXPECT_FALSE (machine.getLockedPitch().present);

            // The wait has long passed, so the full note arms on the very next block.
            machine.process (heldNote(), blockSize);
            EXPECT_EQ (machine.getState(), FeedbackState::Armed);
        }
    }

    // At sensitivity 0.6 the steadiness needed is 0.75 x (0.6 - 0.45 x 0.6) = 0.2475.
    INSTANTIATE_TEST_SUITE_P (
        Cases, ArmConditionTest,
        ::testing::Values (ArmConditionCase{ "allMet", 0.9f, 0.9f, true, 0.01f, true },
                           ArmConditionCase{ "steadinessJustEnough", 0.25f, 0.9f, true, 0.01f, true },
                           ArmConditionCase{ "steadinessTooLow", 0.24f, 0.9f, true, 0.01f, false },
                           ArmConditionCase{ "confidenceAtMinimum", 0.9f, 0.5f, true, 0.01f, true },
                           ArmConditionCase{ "confidenceTooLow", 0.9f, 0.49f, true, 0.01f, false },
                           ArmConditionCase{ "pitchAbsent", 0.9f, 0.9f, false, 0.01f, false },
                           ArmConditionCase{ "peakAtGate", 0.9f, 0.9f, true, 0.2f, true },
                           ArmConditionCase{ "peakBelowGate", 0.9f, 0.9f, true, 0.21f, false }),
        [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

    struct ArmHoldCase
    {
        double sampleRate;
        int numSamples;
        int blocksToRise;
    };

    class ArmHoldTest : public ::testing::TestWithParam<ArmHoldCase>
    {
    };

    // The hold is counted in whole blocks: trunc(rate x 0.06) samples or more.
    TEST_P (ArmHoldTest, ArmedHoldsSixtyMillisecondsInWholeBlocks)
    {
        const auto& c = GetParam();
        FeedbackStateMachine machine;
        machine.prepare (c.sampleRate);

        int guard = 0;
        while (machine.getState() != FeedbackState::Armed && guard++ < 100000)
            machine.process (heldNote(), c.numSamples);
        ASSERT_EQ (machine.getState(), FeedbackState::Armed);

        int blocks = 0;
        while (machine.getState() == FeedbackState::Armed && blocks < 100000)
        {
            machine.process (heldNote(), c.numSamples);
            ++blocks;
        }
        EXPECT_EQ (machine.getState(), FeedbackState::Rising);
        EXPECT_EQ (blocks, c.blocksToRise);
    }

    INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, ArmHoldTest,
                              ::testing::Values (ArmHoldCase{ 44100.0, 512, 6 },  // 2646 samples
                                                 ArmHoldCase{ 48000.0, 64, 45 },  // 2880 samples
                                                 ArmHoldCase{ 48000.0, 96, 30 },  // exactly 2880
                                                 ArmHoldCase{ 96000.0, 4096, 2 }, // 5760 samples
                                                 ArmHoldCase{ 44100.0, 8192, 1 }));

    TEST_F (FeedbackStateMachineTest, PluckWhileArmedReturnsToTrackingKeepingTheLock)
    {
        ASSERT_GT (runUntil (FeedbackState::Armed, heldNote()), 0);
        machine.process (heldNote(), blockSize); // one block of the hold

        auto pluck = heldNote (330.0f);
        pluck.blockPeak = 0.6f; // well above 1.9 x the 0.2 average
        machine.process (pluck, blockSize);
        EXPECT_EQ (machine.getState(), FeedbackState::Tracking);
        ASSERT_TRUE (machine.getLockedPitch().present);
        EXPECT_EQ (machine.getLockedPitch().hz, 200.0f);
        EXPECT_EQ (machine.getSamplesSinceSpike(), 0);

        // The spike-free wait starts over (0.3 s at sensitivity 0.6), then the new note is locked.
        const auto blocks = runUntil (FeedbackState::Armed, heldNote (330.0f));
        EXPECT_GE (blocks, 30);
        EXPECT_EQ (machine.getNoteCount(), 2);
        EXPECT_EQ (machine.getLockedPitch().hz, 330.0f);
    }

    TEST_F (FeedbackStateMachineTest, DropoutWhileArmedDecaysAtOnce)
    {
        ASSERT_GT (runUntil (FeedbackState::Armed, heldNote()), 0);
        machine.process (silence(), blockSize);
        EXPECT_EQ (machine.getState(), FeedbackState::Decay);

        machine.process (silence(), blockSize); // nothing to release from level 0
        EXPECT_EQ (machine.getState(), FeedbackState::Idle);
        EXPECT_FALSE (machine.getLockedPitch().present);
    }

    TEST_F (FeedbackStateMachineTest, TrackingReturnsToIdleBelowHalfTheGate)
    {
        machine.process (heldNote(), blockSize);
        ASSERT_EQ (machine.getState(), FeedbackState::Tracking);

        auto quiet = heldNote();
        quiet.blockPeak = 0.005f; // exactly half the gate: not below
        machine.process (quiet, blockSize);
        EXPECT_EQ (machine.getState(), FeedbackState::Tracking);

        // An empty block arrives with zero peak and steadiness and counts as silence.
        machine.process (silence(), 0);
        EXPECT_EQ (machine.getState(), FeedbackState::Idle);
    }

    TEST_F (FeedbackStateMachineTest, RisesLinearlyOverTheAttackTimeThenSustains)
    {
        ASSERT_GT (runUntil (FeedbackState::Rising, heldNote()), 0);
        EXPECT_EQ (machine.getLevel(), 0.0f); // the first Rising block only enters

        // 0 to 0.5 at 1 per 0.4 s: 0.2 s, i.e. 20 blocks of 0.025.
        run (heldNote(), 10);
        EXPECT_EQ (machine.getState(), FeedbackState::Rising);
        EXPECT_NEAR (machine.getLevel(), 0.25f, 1e-5f);

        const auto blocks = runUntil (FeedbackState::Sustain, heldNote());
        EXPECT_GE (blocks, 10);
        EXPECT_LE (blocks, 11);
        EXPECT_EQ (machine.getLevel(), 0.5f);

        // An empty block neither raises nor lowers anything.
        auto louder = heldNote();
        machine.process (louder, 0);
        EXPECT_EQ (machine.getLevel(), 0.5f);
    }

    TEST_F (FeedbackStateMachineTest, ZeroFeedbackAmountEndsRisingInOneBlock)
    {
        auto frame = heldNote();
        frame.feedbackAmount = 0.0f;
        ASSERT_GT (runUntil (FeedbackState::Rising, frame), 0);

        machine.process (frame, blockSize);
        EXPECT_EQ (machine.getState(), FeedbackState::Sustain);
        EXPECT_EQ (machine.getLevel(), 0.0f);
    }

    TEST_F (FeedbackStateMachineTest, AmountLoweredBelowLevelEndsTheRiseAndSustainFollowsTheAmount)
    {
        ASSERT_GT (runUntil (FeedbackState::Rising, heldNote()), 0);
        run (heldNote(), 12);
        ASSERT_EQ (machine.getState(), FeedbackState::Rising);
        ASSERT_GT (machine.getLevel(), 0.25f);

        auto lower = heldNote();
        lower.feedbackAmount = 0.25f;
        machine.process (lower, blockSize);
        EXPECT_EQ (machine.getState(), FeedbackState::Sustain);
        EXPECT_EQ (machine.getLevel(), 0.25f);

        auto higher = heldNote();
        higher.feedbackAmount = 0.8f;
        machine.process (higher, blockSize);
        EXPECT_EQ (machine.getState(), FeedbackState::Sustain);
        EXPECT_EQ (machine.getLevel(), 0.8f);
    }

    // The pitch-away time accumulates over confident out-of-range blocks, survives unvoiced and unconfident
    // blocks, and is cleared only by a confident reading inside the lock range.
    TEST_F (FeedbackStateMachineTest, PitchAwayForQuarterSecondAcrossUnvoicedBlocksEndsSustain)
    {
        reachSustain();
        const auto away = heldNote (360.0f); // 1.8 x the locked 200 Hz
        auto unvoiced = heldNote();
        unvoiced.pitch = OptionalFrequency::absent();
        auto unsure = heldNote (360.0f);
        unsure.confidence = 0.59f;

        run (away, 10);
        run (unvoiced, 50);
        run (away, 5);
        run (unsure, 20);
        run (away, 9); // 240 ms in total
        EXPECT_EQ (machine.getState(), FeedbackState::Sustain);
        EXPECT_EQ (machine.getLockedPitch().hz, 200.0f);

        machine.process (away, blockSize); // 250 ms
        EXPECT_EQ (machine.getState(), FeedbackState::Decay);
    }

    TEST_F (FeedbackStateMachineTest, ConfidentPitchInsideTheRangeClearsPitchAway)
    {
        reachSustain();
        const auto away = heldNote (360.0f);

        run (away, 20);
        machine.process (heldNote (210.0f), blockSize);
        run (away, 20);
        EXPECT_EQ (machine.getState(), FeedbackState::Sustain);

        run (away, 5);
        EXPECT_EQ (machine.getState(), FeedbackState::Decay);
    }

    struct LockRangeCase
    {
        float ratio;
        bool inside;
    };

    class LockRangeTest : public ::testing::TestWithParam<LockRangeCase>
    {
    };

    TEST_P (LockRangeTest, RatioBandIsInclusive)
    {
        EXPECT_EQ (FeedbackStateMachine::isInsideLockRange (GetParam().ratio * 100.0f, 100.0f), GetParam().inside);
    }

    INSTANTIATE_TEST_SUITE_P (Ratios, LockRangeTest,
                              ::testing::Values (LockRangeCase{ 1.0f, true }, LockRangeCase{ 1.6f, true },
                                                 LockRangeCase{ 1.7f, true }, LockRangeCase{ 1.8f, false },
                                                 LockRangeCase{ 0.59f, true }, LockRangeCase{ 0.58f, false },
                                                 LockRangeCase{ std::nanf (""), false }));

    TEST_F (FeedbackStateMachineTest, LockFollowsAcceptedPitchMovement)
    {
        reachSustain();
        run (heldNote (320.0f), 30); // 1.6 x: accepted
        EXPECT_EQ (machine.getState(), FeedbackState::Sustain);
        EXPECT_EQ (machine.getLockedPitch().hz, 320.0f);

        auto unsure = heldNote (250.0f);
        unsure.confidence = 0.59f; // not confident enough to move the lock
        machine.process (unsure, blockSize);
        EXPECT_EQ (machine.getLockedPitch().hz, 320.0f);
    }

    // A state change clears the dropout count: 200 ms in Rising then 200 ms in Sustain keeps feeding back.
    TEST_F (FeedbackStateMachineTest, DropoutCountRestartsOnEveryStateChange)
    {
        ASSERT_GT (runUntil (FeedbackState::Rising, heldNote()), 0);
        const auto dropout = silence();

        run (dropout, 20);
        EXPECT_EQ (machine.getState(), FeedbackState::Sustain); // the 20th rise step reached the amount
        run (dropout, 20);
        EXPECT_EQ (machine.getState(), FeedbackState::Sustain);

        run (dropout, 9); // 290 ms in Sustain
        EXPECT_EQ (machine.getState(), FeedbackState::Sustain);
        machine.process (dropout, blockSize); // 300 ms
        EXPECT_EQ (machine.getState(), FeedbackState::Decay);
    }

    // A state change clears the pitch-away count too: time counted before the change never shortens the
    // 250 ms the next state allows.
    struct PitchAwayCarryCase
    {
        const char* name;
        bool throughDecay; // Sustain, mute, resume into Rising; otherwise Rising into Sustain
    };

    class PitchAwayCarryTest : public FeedbackStateMachineTest, public ::testing::WithParamInterface<PitchAwayCarryCase>
    {
    };

    TEST_P (PitchAwayCarryTest, PitchAwayCountRestartsOnEveryStateChange)
    {
        auto away = heldNote (360.0f); // 1.8 x the locked 200 Hz
        FeedbackState counting;
        if (GetParam().throughDecay)
        {
            reachSustain();
            run (away, 20); // 200 ms away in Sustain
            ASSERT_EQ (machine.getState(), FeedbackState::Sustain);
            auto muted = heldNote();
            muted.gateClosed = true;
            run (muted, 5); // the level falls below the amount
            ASSERT_EQ (machine.getState(), FeedbackState::Decay);
            auto resumed = heldNote (205.0f);
            resumed.attackSeconds = 20.0f; // a slow swell keeps the machine in Rising
            machine.process (resumed, blockSize);
            ASSERT_EQ (machine.getState(), FeedbackState::Rising);
            away.attackSeconds = 20.0f;
            counting = FeedbackState::Rising;
        }
        else
        {
            ASSERT_GT (runUntil (FeedbackState::Rising, heldNote()), 0);
            run (away, 20); // the 20th rise step reaches the amount: 200 ms away counted in Rising
            ASSERT_EQ (machine.getState(), FeedbackState::Sustain);
            counting = FeedbackState::Sustain;
        }

        run (away, 24); // 240 ms in the new state
        EXPECT_EQ (machine.getState(), counting);
        machine.process (away, blockSize); // 250 ms
        EXPECT_EQ (machine.getState(), FeedbackState::Decay);
    }

    INSTANTIATE_TEST_SUITE_P (Paths, PitchAwayCarryTest,
                              ::testing::Values (PitchAwayCarryCase{ "RisingIntoSustain", false },
                                                 PitchAwayCarryCase{ "SustainDecayResume", true }),
                              [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

    TEST_F (FeedbackStateMachineTest, DropoutCountClearsOnAnyAudibleBlock)
    {
        auto slow = heldNote();
        slow.attackSeconds = 8.0f;
        ASSERT_GT (runUntil (FeedbackState::Rising, slow), 0);

        auto dropout = silence();
        dropout.attackSeconds = 8.0f;
        run (dropout, 29);
        machine.process (slow, blockSize);
        run (dropout, 29);
        EXPECT_EQ (machine.getState(), FeedbackState::Rising);
        machine.process (dropout, blockSize);
        EXPECT_EQ (machine.getState(), FeedbackState::Decay);
    }

    // A dropout is both quiet (below -60..-72 dB by sensitivity) and unsteady.
    TEST_F (FeedbackStateMachineTest, DropoutNeedsLowPeakAndLowSteadiness)
    {
        reachSustain();
        auto quietButSteady = silence();
        quietButSteady.steadiness = 0.1f;
        run (quietButSteady, 60);
        EXPECT_EQ (machine.getState(), FeedbackState::Sustain);

        auto aboveFloor = silence();
        aboveFloor.blockPeak = 0.0005f; // above the floor of sensitivity 0.6 (-67.2 dB)
        run (aboveFloor, 60);
        EXPECT_EQ (machine.getState(), FeedbackState::Sustain);

        auto belowFloor = silence();
        belowFloor.blockPeak = 0.0005f;
        belowFloor.sensitivity = 0.0f; // -60 dB floor
        run (belowFloor, 30);
        EXPECT_EQ (machine.getState(), FeedbackState::Decay);
    }

    TEST_F (FeedbackStateMachineTest, ClosedGateReleasesFastAndReachesIdleAtTheFloor)
    {
        reachDecayWithGateClosed();
        EXPECT_EQ (machine.getLevel(), 0.5f); // entering Decay does not yet release

        auto muted = silence();
        muted.gateClosed = true;
        const auto fastFactor = std::exp (-480.0f / (48000.0f * 0.12f));

        int blocks = 0;
        auto previous = machine.getLevel();
        while (machine.getState() == FeedbackState::Decay && blocks < 1000)
        {
            machine.process (muted, blockSize);
            ++blocks;
            if (machine.getState() == FeedbackState::Decay)
            {
                EXPECT_NEAR (machine.getLevel() / previous, fastFactor, 1e-5f);
                EXPECT_GT (machine.getLevel(), 0.005f);
            }
            else
            {
                EXPECT_LE (previous * fastFactor, 0.005f); // the first block at or below the floor
            }
            previous = machine.getLevel();
        }

        EXPECT_EQ (machine.getState(), FeedbackState::Idle);
        EXPECT_EQ (blocks, 56); // ln(0.005 / 0.5) / ln(fastFactor) = 55.3
        EXPECT_EQ (machine.getLevel(), 0.0f);
        EXPECT_FALSE (machine.getLockedPitch().present);
    }

    struct ReleaseCase
    {
        bool gateClosed;
        float releaseSeconds;
        float factorTimeConstant;
    };

    class ReleaseTest : public FeedbackStateMachineTest, public ::testing::WithParamInterface<ReleaseCase>
    {
    };

    TEST_P (ReleaseTest, DecayUsesTheSlowerOfReleaseAndFastReleaseOnlyWhenGated)
    {
        const auto& c = GetParam();
        reachDecayWithGateClosed();

        auto frame = silence();
        frame.gateClosed = c.gateClosed;
        frame.releaseSeconds = c.releaseSeconds;
        const auto before = machine.getLevel();
        machine.process (frame, blockSize);
        EXPECT_EQ (machine.getState(), FeedbackState::Decay);
        EXPECT_NEAR (machine.getLevel() / before, std::exp (-0.01f / c.factorTimeConstant), 1e-5f);
    }

    INSTANTIATE_TEST_SUITE_P (Cases, ReleaseTest,
                              ::testing::Values (ReleaseCase{ true, 1.2f, 0.12f }, ReleaseCase{ true, 0.05f, 0.05f },
                                                 ReleaseCase{ false, 1.2f, 1.2f }, ReleaseCase{ false, 0.05f, 0.05f }));

    // In Decay a re-steadied note resumes the swell unless it is confidently elsewhere; an absent or
    // unconfident pitch does not block the resume.
    struct DecayExitCase
    {
        const char* name;
        float pitchHz; // 0: absent
        float confidence;
        float steadiness;
        float blockPeak;
        bool gateClosed;
        FeedbackState expected;
        float expectedLockHz;
    };

    class DecayExitTest : public FeedbackStateMachineTest, public ::testing::WithParamInterface<DecayExitCase>
    {
    };

    TEST_P (DecayExitTest, ResumesReArmsOrKeepsDecaying)
    {
        const auto& c = GetParam();
        reachDecayWithGateClosed();
        const auto levelBefore = machine.getLevel();

        auto frame = heldNote();
        frame.pitch = c.pitchHz > 0.0f ? OptionalFrequency::of (c.pitchHz) : OptionalFrequency::absent();
        frame.confidence = c.confidence;
        frame.steadiness = c.steadiness;
        frame.blockPeak = c.blockPeak;
        frame.gateClosed = c.gateClosed;
        machine.process (frame, blockSize);

        EXPECT_EQ (machine.getState(), c.expected);
        ASSERT_TRUE (machine.getLockedPitch().present);
        EXPECT_EQ (machine.getLockedPitch().hz, c.expectedLockHz);
        EXPECT_EQ (machine.getNoteCount(), c.expected == FeedbackState::Armed ? 2 : 1);
        if (c.expected == FeedbackState::Decay)
        {
            EXPECT_LT (machine.getLevel(), levelBefore);
        }
        else
        {
            EXPECT_EQ (machine.getLevel(), levelBefore); // the swell restarts from the present level
        }
    }

    INSTANTIATE_TEST_SUITE_P (
        Cases, DecayExitTest,
        ::testing::Values (
            DecayExitCase{ "absentPitchResumes", 0.0f, 0.0f, 0.5f, 0.2f, false, FeedbackState::Rising, 200.0f },
            DecayExitCase{ "absentPitchWithHeldConfidenceResumes", 0.0f, 0.9f, 0.5f, 0.2f, false, FeedbackState::Rising,
                           200.0f },
            DecayExitCase{ "unconfidentElsewhereResumes", 360.0f, 0.59f, 0.5f, 0.2f, false, FeedbackState::Rising,
                           200.0f },
            DecayExitCase{ "samePitchResumes", 205.0f, 0.9f, 0.5f, 0.2f, false, FeedbackState::Rising, 200.0f },
            DecayExitCase{ "steadyNewNoteReArms", 360.0f, 0.9f, 0.9f, 0.2f, false, FeedbackState::Armed, 360.0f },
            DecayExitCase{ "unsteadyNewNoteDecays", 360.0f, 0.9f, 0.2f, 0.2f, false, FeedbackState::Decay, 200.0f },
            DecayExitCase{ "tooUnsteadyToResume", 0.0f, 0.0f, 0.24f, 0.2f, false, FeedbackState::Decay, 200.0f },
            DecayExitCase{ "tooQuietToResume", 0.0f, 0.0f, 0.5f, 0.0029f, false, FeedbackState::Decay, 200.0f },
            DecayExitCase{ "gateClosedNeverResumes", 200.0f, 0.9f, 0.9f, 0.2f, true, FeedbackState::Decay, 200.0f }),
        [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

    TEST_F (FeedbackStateMachineTest, PitchAwayDecayThenTheNewNoteReArms)
    {
        reachSustain();
        ASSERT_GT (runUntil (FeedbackState::Decay, heldNote (360.0f)), 0);
        EXPECT_EQ (machine.getLockedPitch().hz, 200.0f);

        machine.process (heldNote (360.0f), blockSize);
        EXPECT_EQ (machine.getState(), FeedbackState::Armed);
        EXPECT_EQ (machine.getLockedPitch().hz, 360.0f);
        EXPECT_EQ (machine.getNoteCount(), 2);
        EXPECT_GT (machine.getLevel(), 0.0f); // the decayed level carries into the new note
    }

    // Random frames drive the machine through every state; the invariants must hold after each block.
    TEST (FeedbackStateMachineInvariants, HoldUnderRandomFrames)
    {
        FeedbackStateMachine machine;
        machine.prepare (44100.0);
        std::mt19937 random (1234);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);

        std::array<int, 6> visits{};
        auto frame = heldNote();
        for (int block = 0; block < 200000; ++block)
        {
            // Hold each random frame for a while so slow conditions can mature.
            if (block % 40 == 0)
            {
                frame = heldNote (50.0f + 400.0f * unit (random));
                frame.steadiness = unit (random);
                frame.blockPeak = unit (random) < 0.2f ? 0.0f : 0.3f * unit (random);
                frame.confidence = unit (random);
                if (unit (random) < 0.2f)
                    frame.pitch = OptionalFrequency::absent();
                frame.gateClosed = unit (random) < 0.1f;
                frame.sensitivity = unit (random);
                frame.feedbackAmount = unit (random);
                frame.attackSeconds = 0.05f + 2.0f * unit (random);
                frame.releaseSeconds = 0.05f + 2.0f * unit (random);
            }

            const auto countBefore = machine.getNoteCount();
            const auto stateBefore = machine.getState();
            machine.process (frame, block % 7 == 0 ? 0 : 256);
            ++visits[static_cast<size_t> (machine.getState())];

            if (machine.getState() == FeedbackState::Idle)
            {
                ASSERT_EQ (machine.getLevel(), 0.0f);
                ASSERT_FALSE (machine.getLockedPitch().present);
            }
            if (machine.getLockedPitch().present)
            {
                ASSERT_GT (machine.getLockedPitch().hz, 0.0f);
            }
            ASSERT_GE (machine.getLevel(), 0.0f);
            ASSERT_LE (machine.getLevel(), 1.0f);
            const bool enteredArmed = machine.getState() == FeedbackState::Armed && stateBefore != FeedbackState::Armed;
            ASSERT_EQ (machine.getNoteCount(), countBefore + (enteredArmed ? 1 : 0));
        }

        for (auto count : visits)
            EXPECT_GT (count, 0);
    }
} // namespace
} // namespace feedback::dsp

namespace feedback::dsp
{
namespace
{
    // The held note once it has sunk into a DI's floor: its level within 6 dB of the floor's, the hiss keeping
    // the envelope steady and above the fixed dropout floor, no confident pitch.
    AnalysisFrame sunkIntoTheFloor()
    {
        auto frame = heldNote();
        frame.blockPeak = 0.0015f;
        frame.steadiness = 0.8f;
        frame.confidence = 0.3f;
        frame.pitch = OptionalFrequency::absent();
        frame.inputLevel = 0.0014f;
        frame.noiseFloor = 0.001f;
        return frame;
    }

    AnalysisFrame clearOfTheFloor()
    {
        auto frame = heldNote();
        frame.inputLevel = 0.2f;
        frame.noiseFloor = 0.001f;
        return frame;
    }

    using FloorRuleTest = FeedbackStateMachineTest;

    // Half a second sunk into the floor ends the feedback; anything less, interrupted, does not.
    TEST_F (FloorRuleTest, HalfASecondSunkIntoTheFloorEndsSustain)
    {
        reachSustain (clearOfTheFloor());
        run (sunkIntoTheFloor(), 49);
        run (clearOfTheFloor(), 1);
        run (sunkIntoTheFloor(), 49);
        EXPECT_EQ (machine.getState(), FeedbackState::Sustain);
        run (sunkIntoTheFloor(), 1);
        EXPECT_EQ (machine.getState(), FeedbackState::Decay);
    }

    // Exactly at twice the floor the input is not sunk: the bar is strict.
    TEST_F (FloorRuleTest, TheBarIsSixDecibelsOverTheFloor)
    {
        reachSustain (clearOfTheFloor());
        auto atTheBar = sunkIntoTheFloor();
        atTheBar.inputLevel = 2.0f * atTheBar.noiseFloor;
        run (atTheBar, 200);
        EXPECT_EQ (machine.getState(), FeedbackState::Sustain);
    }

    // The hiss is steady and above the resume level: it must not lift a fading note again, nor arm a new one.
    TEST_F (FloorRuleTest, TheFloorNeitherResumesNorArms)
    {
        reachSustain (clearOfTheFloor());
        auto floorWithHum = sunkIntoTheFloor();
        floorWithHum.blockPeak = 0.02f; // a loud floor: above the gate and the resume level
        floorWithHum.inputLevel = 0.019f;
        floorWithHum.noiseFloor = 0.015f;
        floorWithHum.confidence = 0.9f;
        floorWithHum.pitch = OptionalFrequency::of (50.0f); // hum, far outside the lock range of 200 Hz
        ASSERT_GT (runUntil (FeedbackState::Decay, floorWithHum), 0);
        EXPECT_EQ (runUntil (FeedbackState::Armed, floorWithHum, 100), -1);
        EXPECT_EQ (runUntil (FeedbackState::Rising, floorWithHum, 100), -1);

        machine.prepare (sampleRate);
        EXPECT_EQ (runUntil (FeedbackState::Armed, floorWithHum, 300), -1);
        EXPECT_EQ (machine.getState(), FeedbackState::Tracking);
    }

    // A note ended by the gate while the floor hold was part-counted, then resumed, gets the whole half second
    // again before the floor ends it: the count starts afresh on every change of state.
    TEST_F (FloorRuleTest, TheHoldStartsAfreshAfterTheNoteResumes)
    {
        // Sunk by the quarter-second level, while the block peaks stay where they were: no spike on the way back.
        auto sunk = sunkIntoTheFloor();
        sunk.blockPeak = clearOfTheFloor().blockPeak;
        reachSustain (clearOfTheFloor());
        run (sunk, 30);

        auto muted = clearOfTheFloor();
        muted.gateClosed = true;
        run (muted, 1);
        ASSERT_EQ (machine.getState(), FeedbackState::Decay);
        run (clearOfTheFloor(), 1);
        ASSERT_EQ (machine.getState(), FeedbackState::Rising);

        // Half a second of 10 ms blocks; the first of them may still be Rising's last (which starts it again).
        const int blocksToDecay = runUntil (FeedbackState::Decay, sunk);
        EXPECT_GE (blocksToDecay, 50);
        EXPECT_LE (blocksToDecay, 51);
    }

    // No floor heard yet (0) never ends a note: without a floor estimate the machine is the one it always was.
    TEST_F (FloorRuleTest, NoFloorHeardLeavesTheNoteAlone)
    {
        reachSustain();
        auto quiet = heldNote();
        quiet.inputLevel = 0.0f;
        quiet.noiseFloor = 0.0f;
        run (quiet, 300);
        EXPECT_EQ (machine.getState(), FeedbackState::Sustain);
    }
} // namespace
} // namespace feedback::dsp
