#include "dsp/FeedbackVoice.h"
#include "signals/BasicSignals.h"
#include "signals/ToneMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace feedback::dsp
{
namespace
{
    using feedback::signals::amplitudeAt;
    using feedback::signals::centsBetween;
    using feedback::signals::makeSine;
    using feedback::signals::makeStringTone;

    constexpr double sampleRate = 48000.0;

    // A voice and the decision it follows, which the test sets directly, run block by block as the pipeline
    // runs them.
    struct VoiceRig
    {
        FeedbackVoice voice;
        FeedbackDecision decision;
        float growl = 0.0f;
        float wander = 0.0f;
        int harmonicMode = 0;
        float stability = 0.5f;
        int blockSize = 480;

        VoiceRig()
        {
            voice.prepare (sampleRate);
        }

        void hold (float pitchHz, float level, int noteCount, FeedbackState state = FeedbackState::Sustain)
        {
            decision.state = state;
            decision.level = level;
            decision.lockedPitch = OptionalFrequency::of (pitchHz);
            decision.noteCount = noteCount;
        }

        void goIdle()
        {
            decision.state = FeedbackState::Idle;
            decision.level = 0.0f;
            decision.lockedPitch = OptionalFrequency::absent();
        }

        void beginBlock (int numSamples)
        {
            voice.setParameters (growl, wander);
            voice.beginBlock (decision, harmonicMode, stability, numSamples);
        }

        // Runs the dry signal through in blocks; returns the wet signal.
        std::vector<float> run (const std::vector<float>& dry)
        {
            std::vector<float> wet (dry.size());
            for (size_t start = 0; start < dry.size(); start += static_cast<size_t> (blockSize))
            {
                const auto end = std::min (dry.size(), start + static_cast<size_t> (blockSize));
                beginBlock (static_cast<int> (end - start));
                for (auto i = start; i < end; ++i)
                    wet[i] = voice.process (dry[i], decision);
            }
            return wet;
        }

        std::vector<float> runSilence (double seconds)
        {
            return run (std::vector<float> (static_cast<size_t> (seconds * sampleRate), 0.0f));
        }
    };

    std::vector<float> heldTone (double f0, double seconds, double amplitude = 0.2)
    {
        return makeStringTone (f0, sampleRate, static_cast<int> (seconds * sampleRate), 12,
                               static_cast<float> (amplitude));
    }

    std::array<float, 4> energiesOf (const FeedbackVoice& voice)
    {
        std::array<float, 4> energies{};
        for (int i = 0; i < 4; ++i)
            energies[static_cast<size_t> (i)] = voice.getBank().getPartialEnergy (i);
        return energies;
    }

    TEST (FeedbackVoiceTest, IdleAfterPrepareIsSilentAndLeavesTheBankUntouched)
    {
        VoiceRig rig;
        const auto wet = rig.run (makeSine (220.0, sampleRate, 48000, 0.9f));

        for (const auto sample : wet)
            ASSERT_EQ (sample, 0.0f);
        EXPECT_EQ (rig.voice.getFrequency(), 0.0f);
        EXPECT_EQ (rig.voice.getLoopGain(), 0.85f);
        EXPECT_EQ (rig.voice.getTailGain(), 0.0f);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_FALSE (rig.voice.getBank().getFilter (i).isInitialised()); // never tuned without a lock
            EXPECT_EQ (rig.voice.getBank().getPartialEnergy (i), 0.0f);
        }
    }

    // The loop's level follows the machine's with a 5 ms time constant, rising and falling alike.
    TEST (FeedbackVoiceTest, LevelFollowsTheMachineWithA5MillisecondTimeConstant)
    {
        VoiceRig rig;
        const auto tone = heldTone (220.0, 0.2);
        const auto half = tone.size() / 2;
        rig.hold (220.0f, 0.6f, 1);
        rig.beginBlock (static_cast<int> (tone.size()));

        float from = 0.0f, to = 0.6f;
        for (size_t i = 0, sinceStep = 0; i < tone.size(); ++i, ++sinceStep)
        {
            if (i == half)
            {
                from = rig.voice.getCurrentLevel();
                to = 0.2f;
                sinceStep = 0;
                rig.hold (220.0f, to, 1);
            }
            rig.voice.process (tone[i], rig.decision);
            const double t = static_cast<double> (sinceStep + 1) / sampleRate;
            const double expected = to + (from - to) * std::exp (-t / 0.005);
            ASSERT_NEAR (rig.voice.getCurrentLevel(), expected, 1e-4) << "sample " << i;
        }
    }

    // While the tone is louder than its target (0.35 x level), the loop gain falls by the excess times 10 per
    // second, less 0.9 x the envelope's own rise; below the target it would climb at 3 per second.
    TEST (FeedbackVoiceTest, LoopGainFallsAtTenPerSecondWhileTheToneIsTooLoud)
    {
        VoiceRig rig;
        rig.hold (220.0f, 1.0f, 1);
        rig.run (heldTone (220.0, 1.0)); // loud and settled
        rig.hold (220.0f, 0.1f, 1);      // the machine wants it far quieter

        const auto tone = heldTone (220.0, 0.05);
        rig.beginBlock (static_cast<int> (tone.size()));
        const float startGain = rig.voice.getLoopGain();
        size_t tooLoud = 0;
        for (size_t i = 0; i < tone.size(); ++i)
        {
            const float gainBefore = rig.voice.getLoopGain();
            const float envelopeBefore = rig.voice.getEnvelope();
            rig.voice.process (tone[i], rig.decision);

            const double envelope = rig.voice.getEnvelope();
            const double excess = 0.35 * rig.voice.getCurrentLevel() * rig.voice.getAmplitudeModulation() - envelope;
            const double ratePerSecond = excess < 0.0 ? 10.0 : 3.0;
            tooLoud += excess < 0.0 ? 1 : 0;
            const double expected =
                gainBefore + excess * ratePerSecond / sampleRate - 0.9 * (envelope - envelopeBefore);
            ASSERT_NEAR (rig.voice.getLoopGain(), std::clamp (expected, 0.0, 1.35), 1e-6) << "sample " << i;
        }
        EXPECT_GT (tooLoud, tone.size() * 9 / 10); // the level falls within a few ms; the tone stays loud
        EXPECT_LT (rig.voice.getLoopGain(), startGain - 0.001f);
    }

    // Tracking and Armed reached from Idle have level 0: the loop is not excited and stays silent.
    TEST (FeedbackVoiceTest, ZeroLevelGivesNoExcitation)
    {
        VoiceRig rig;
        rig.hold (220.0f, 0.0f, 1, FeedbackState::Armed);
        const auto wet = rig.run (heldTone (220.0, 0.5));
        for (const auto sample : wet)
            ASSERT_EQ (sample, 0.0f);
        EXPECT_EQ (rig.voice.getFrequency(), 220.0f);
    }

    // The gain control holds the loop's envelope at 0.35 x level.
    struct LevelCase
    {
        float level;
        int harmonicMode;
        float growl;
    };

    class LoopLevelTest : public ::testing::TestWithParam<LevelCase>
    {
    };

    TEST_P (LoopLevelTest, EnvelopeSettlesAtItsTarget)
    {
        VoiceRig rig;
        rig.harmonicMode = GetParam().harmonicMode;
        rig.growl = GetParam().growl;
        rig.hold (110.0f, GetParam().level, 1);
        rig.run (heldTone (110.0, 3.0));
        EXPECT_NEAR (rig.voice.getEnvelope(), 0.35f * GetParam().level, 0.1f * 0.35f * GetParam().level);
    }

    INSTANTIATE_TEST_SUITE_P (Levels, LoopLevelTest,
                              ::testing::Values (LevelCase{ 0.5f, 0, 0.0f }, LevelCase{ 0.25f, 0, 0.35f },
                                                 LevelCase{ 1.0f, 1, 0.35f }, LevelCase{ 0.5f, 2, 1.0f }));

    // Driven in Sustain by a harmonic tone, the loop's strongest component is the dominant folded partial of
    // the harmonic mode, and every other prominent spectral peak is one of the mode's folded partials too.
    struct SpectrumCase
    {
        const char* name;
        double fundamentalHz;
        int harmonicMode;
        std::vector<double> partialsHz; // the folded partials, the dominant one first
    };

    class VoiceSpectrumTest : public ::testing::TestWithParam<SpectrumCase>
    {
    };

    TEST_P (VoiceSpectrumTest, StrongestPeaksSitOnTheFoldedPartials)
    {
        const auto& c = GetParam();
        VoiceRig rig;
        rig.harmonicMode = c.harmonicMode;
        rig.wander = 0.35f;
        rig.hold (static_cast<float> (c.fundamentalHz), 0.5f, 1);
        const auto wet = rig.run (heldTone (c.fundamentalHz, 3.0));
        const auto analysisStart = static_cast<size_t> (2.0 * sampleRate);

        // A 2 Hz grid over the last second; peaks are local maxima above a tenth of the largest.
        std::vector<double> gridHz, amplitude;
        for (double f = 50.0; f < 3000.0; f += 2.0)
        {
            gridHz.push_back (f);
            amplitude.push_back (amplitudeAt (wet, f, sampleRate, analysisStart));
        }
        const auto strongest =
            static_cast<size_t> (std::max_element (amplitude.begin(), amplitude.end()) - amplitude.begin());
        EXPECT_LT (std::abs (centsBetween (gridHz[strongest], c.partialsHz.front())), 20.0)
            << "strongest peak at " << gridHz[strongest] << " Hz";

        for (size_t i = 1; i + 1 < gridHz.size(); ++i)
        {
            const bool isPeak = amplitude[i] > amplitude[i - 1] && amplitude[i] >= amplitude[i + 1]
                                && amplitude[i] > 0.1 * amplitude[strongest];
            if (!isPeak)
                continue;
            const auto nearest = std::min_element (
                c.partialsHz.begin(), c.partialsHz.end(),
                [&] (double a, double b)
                { return std::abs (centsBetween (gridHz[i], a)) < std::abs (centsBetween (gridHz[i], b)); });
            EXPECT_LT (std::abs (centsBetween (gridHz[i], *nearest)), 20.0)
                << "peak at " << gridHz[i] << " Hz, amplitude " << amplitude[i];
        }
    }

    INSTANTIATE_TEST_SUITE_P (
        Modes, VoiceSpectrumTest,
        ::testing::Values (SpectrumCase{ "natural110", 110.0, 0, { 440.0, 330.0 } }, // 440 440 330 440
                           SpectrumCase{ "fundamental110", 110.0, 1, { 440.0 } },
                           SpectrumCase{ "octave110", 110.0, 2, { 440.0 } },
                           SpectrumCase{ "upper110", 110.0, 3, { 330.0, 440.0, 550.0, 660.0 } },
                           SpectrumCase{ "natural82", 82.4, 0, { 329.6, 494.4 } }, // 329.6 329.6 494.4 329.6
                           SpectrumCase{ "natural196", 196.0, 0, { 392.0, 588.0, 784.0 } },
                           SpectrumCase{ "fundamental330", 330.0, 1, { 330.0 } }),
        [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

    // A re-armed note within 60 cents of the last glides on untouched; one further away starts afresh.
    struct ReArmCase
    {
        const char* name;
        double cents;
        bool jumps;
    };

    class ReArmTest : public ::testing::TestWithParam<ReArmCase>
    {
    };

    TEST_P (ReArmTest, NearNotesGlideFarNotesReset)
    {
        const auto& c = GetParam();
        VoiceRig rig;
        rig.harmonicMode = 3; // separate partials of weight 1 at most: the loop needs a gain above 0.85
        rig.hold (200.0f, 0.6f, 1);
        rig.run (heldTone (200.0, 0.5, 0.01));

        const auto gainBefore = rig.voice.getLoopGain();
        const auto energiesBefore = energiesOf (rig.voice);
        ASSERT_GT (gainBefore, 0.85f);
        ASSERT_GT (energiesBefore[0], 0.0f);

        const auto newPitch = static_cast<float> (200.0 * std::exp2 (c.cents / 1200.0));
        rig.hold (newPitch, 0.6f, 2, FeedbackState::Armed);
        rig.beginBlock (rig.blockSize);

        if (c.jumps)
        {
            EXPECT_EQ (rig.voice.getFrequency(), newPitch);
            EXPECT_EQ (rig.voice.getLoopGain(), 0.85f);
            for (const auto energy : energiesOf (rig.voice))
                EXPECT_EQ (energy, 0.0f);
        }
        else
        {
            const auto glided = 200.0f + (newPitch - 200.0f) * (1.0f - std::exp (-0.01f / 0.03f)); // 30 ms glide
            EXPECT_NEAR (rig.voice.getFrequency(), glided, 0.01f);
            EXPECT_EQ (rig.voice.getLoopGain(), gainBefore);
            EXPECT_EQ (energiesOf (rig.voice), energiesBefore);
        }
    }

    INSTANTIATE_TEST_SUITE_P (Distances, ReArmTest,
                              ::testing::Values (ReArmCase{ "up50", 50.0, false }, ReArmCase{ "down50", -50.0, false },
                                                 ReArmCase{ "up70", 70.0, true }, ReArmCase{ "down70", -70.0, true },
                                                 ReArmCase{ "octave", 1200.0, true }),
                              [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

    TEST (FeedbackVoiceTest, LockMovingWithinTheSameNoteOnlyGlides)
    {
        VoiceRig rig;
        rig.hold (200.0f, 0.6f, 1);
        rig.run (heldTone (200.0, 0.5, 0.01));
        const auto energiesBefore = energiesOf (rig.voice);
        const auto gainBefore = rig.voice.getLoopGain();

        rig.hold (320.0f, 0.6f, 1); // the lock followed the pitch: no new note, whatever the distance
        rig.beginBlock (rig.blockSize);
        EXPECT_GT (rig.voice.getFrequency(), 200.0f);
        EXPECT_LT (rig.voice.getFrequency(), 320.0f);
        EXPECT_EQ (rig.voice.getLoopGain(), gainBefore);
        EXPECT_EQ (energiesOf (rig.voice), energiesBefore);
    }

    // After the machine dropped its lock the frequency is 0, so the next note starts exactly on pitch;
    // being near the last note, it keeps the loop gain and energies.
    TEST (FeedbackVoiceTest, NoteAfterIdleStartsOnPitchAndNearNoteKeepsItsState)
    {
        VoiceRig rig;
        rig.hold (200.0f, 0.6f, 1);
        rig.run (heldTone (200.0, 1.0, 0.01));

        rig.goIdle();
        rig.runSilence (0.05);
        EXPECT_EQ (rig.voice.getFrequency(), 0.0f);
        EXPECT_EQ (rig.voice.getLastFrequency(), 200.0f);

        const auto gainBefore = rig.voice.getLoopGain();
        const auto energiesBefore = energiesOf (rig.voice);
        const auto nearPitch = static_cast<float> (200.0 * std::exp2 (40.0 / 1200.0));
        rig.hold (nearPitch, 0.0f, 2, FeedbackState::Armed);
        rig.beginBlock (rig.blockSize);

        EXPECT_EQ (rig.voice.getFrequency(), nearPitch);
        EXPECT_EQ (rig.voice.getLoopGain(), gainBefore);
        EXPECT_EQ (energiesOf (rig.voice), energiesBefore);
    }

    struct GlideCase
    {
        float stability;
        int timeConstantMs;
    };

    class GlideTest : public ::testing::TestWithParam<GlideCase>
    {
    };

    // The fundamental covers 63 % of a pitch step in 5 ms .. 180 ms by stability (stepped per block).
    TEST_P (GlideTest, GlideTimeFollowsStability)
    {
        VoiceRig rig;
        rig.stability = GetParam().stability;
        rig.blockSize = 48; // 1 ms
        rig.hold (200.0f, 0.5f, 1);
        rig.runSilence (0.01);
        ASSERT_EQ (rig.voice.getFrequency(), 200.0f);

        rig.hold (210.0f, 0.5f, 1);
        for (int block = 0; block < GetParam().timeConstantMs; ++block)
            rig.beginBlock (rig.blockSize);
        EXPECT_NEAR ((rig.voice.getFrequency() - 200.0f) / 10.0f, 1.0 - std::exp (-1.0), 0.003);
    }

    INSTANTIATE_TEST_SUITE_P (Stabilities, GlideTest,
                              ::testing::Values (GlideCase{ 0.0f, 5 }, GlideCase{ 0.5f, 30 }, GlideCase{ 1.0f, 180 },
                                                 GlideCase{ 7.0f, 180 }, GlideCase{ -1.0f, 5 }));

    // Wander 0 leaves the loudness target and the tuning exactly alone; full wander moves them by at most
    // 25 % and 10 cents (plus 5 cents of per-partial detune).
    TEST (FeedbackVoiceTest, WanderScalesPitchAndLoudnessMovement)
    {
        VoiceRig still;
        still.hold (110.0f, 0.5f, 1);
        for (int block = 0; block < 300; ++block)
        {
            still.beginBlock (480);
            ASSERT_EQ (still.voice.getAmplitudeModulation(), 1.0f);
            ASSERT_EQ (still.voice.getBank().getTargetFrequency (2), still.voice.getBank().getTargetFrequency (2));
        }
        PartialBank reference;
        reference.prepare (sampleRate);
        reference.setFrequency (110.0f, 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (still.voice.getBank().getFilter (i).getTargetG(), reference.getFilter (i).getTargetG());

        VoiceRig moving;
        moving.wander = 1.0f;
        moving.hold (110.0f, 0.5f, 1);
        float largestModulation = 0.0f;
        for (int block = 0; block < 3000; ++block)
        {
            moving.beginBlock (480);
            const auto modulation = moving.voice.getAmplitudeModulation();
            ASSERT_GE (modulation, 0.75f);
            ASSERT_LE (modulation, 1.25f);
            largestModulation = std::max (largestModulation, std::abs (modulation - 1.0f));
            ASSERT_LE (std::abs (centsBetween (moving.voice.getBank().getTargetFrequency (2), 330.0)), 15.01);
        }
        EXPECT_GT (largestModulation, 0.01f);
    }

    // When the machine goes Idle the loop rings on, scaled by a tail gain falling with 0.12 s, and the
    // output is exactly 0 once that gain is below 1e-4 (about 1.1 s); the bank is then left alone.
    TEST (FeedbackVoiceTest, TailRingsOnThenReachesExactlyZero)
    {
        VoiceRig rig;
        rig.hold (196.0f, 0.8f, 1);
        const auto active = rig.run (heldTone (196.0, 2.0));

        rig.goIdle();
        rig.beginBlock (1);
        const auto firstTail = rig.voice.process (0.5f, rig.decision);
        const auto tailDecay = std::exp (-8.333334f * static_cast<float> (1.0 / sampleRate));
        EXPECT_EQ (rig.voice.getTailGain(), tailDecay);
        EXPECT_NE (firstTail, 0.0f);

        const auto tail = rig.runSilence (2.0);
        double activeRms = 0.0, tailRms = 0.0;
        for (size_t i = 0; i < 480; ++i)
        {
            activeRms += static_cast<double> (active[active.size() - 1 - i]) * active[active.size() - 1 - i];
            tailRms += static_cast<double> (tail[i]) * tail[i];
        }
        EXPECT_GT (tailRms / activeRms, 0.25); // not cut: the last 10 ms before and the first 10 ms after

        const auto expectedLength = std::ceil (std::log (1.0e-4) / std::log (static_cast<double> (tailDecay)));
        const auto lastNonZero = std::find_if (tail.rbegin(), tail.rend(), [] (float s) { return s != 0.0f; });
        const auto silentFrom = static_cast<double> (tail.rend() - lastNonZero) + 1.0; // counting the first tail sample
        EXPECT_NEAR (silentFrom / sampleRate, 1.105, 0.005);
        EXPECT_LE (silentFrom, expectedLength + 2.0);
        EXPECT_GE (silentFrom, expectedLength - 200.0); // the ring itself may die out a little earlier

        const auto energies = energiesOf (rig.voice);
        rig.runSilence (3.0);
        EXPECT_EQ (energiesOf (rig.voice), energies);
        EXPECT_LT (rig.voice.getEnvelope(), 1.0e-6f);
        EXPECT_NEAR (rig.voice.getLoopGain(), 0.85f, 0.01f); // relaxed with a 1 s time constant
    }

    // After a fade to Idle the free tail only falls, in every harmonic mode (overlapping partials give the loop
    // more than unity gain at the resting loop gain); once it has ended the loop is silent, so a new note
    // reached from Idle (level 0, no excitation) gives exactly nothing, not the old note's ring.
    TEST (FeedbackVoiceTest, FreeTailNeverRisesAndLeavesASilentLoop)
    {
        for (int mode = 0; mode < 4; ++mode)
        {
            VoiceRig rig;
            rig.harmonicMode = mode;
            rig.hold (220.0f, 0.5f, 1);
            rig.run (heldTone (220.0, 2.0));

            // Decay after a mute, with the 0.12 s release of a closed gate, down to Idle.
            rig.decision.state = FeedbackState::Decay;
            std::vector<float> fade;
            while (rig.decision.level > 0.005f)
            {
                const auto block = rig.run (std::vector<float> (static_cast<size_t> (rig.blockSize), 0.0f));
                fade.insert (fade.end(), block.begin(), block.end());
                rig.decision.level *= std::exp (-8.333334f * static_cast<float> (rig.blockSize / sampleRate));
            }
            rig.goIdle();
            const auto tail = rig.runSilence (1.5);
            fade.insert (fade.end(), tail.begin(), tail.end());
            EXPECT_LE (feedback::signals::largestRiseDb (fade, sampleRate, 0.0), 1.0) << "mode " << mode;

            rig.hold (330.0f, 0.0f, 2, FeedbackState::Tracking);
            const auto next = rig.run (heldTone (330.0, 0.5));
            float loudest = 0.0f;
            for (const auto sample : next)
                loudest = std::max (loudest, std::abs (sample));
            EXPECT_LT (loudest, 1.0e-30f) // nothing but the smallest denormals of a level that decayed to 0
                << "mode " << mode;
        }
    }

    // Under loud noise, rapid state changes and every setting at its extreme, the loop gain stays within
    // 0..1.35 and the wet signal within +-2.25.
    TEST (FeedbackVoiceTest, LoopGainAndOutputStayBounded)
    {
        VoiceRig rig;
        rig.blockSize = 256;
        std::mt19937 random (99);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        std::normal_distribution<float> noise (0.0f, 3.0f);

        float largestOutput = 0.0f, largestGain = 0.0f, smallestGain = 2.0f;
        for (int block = 0; block < 4000; ++block)
        {
            if (block % 20 == 0)
            {
                const auto pick = unit (random);
                if (pick < 0.15f)
                    rig.goIdle();
                else
                    rig.hold (30.0f + 3000.0f * unit (random), unit (random), block / 100,
                              pick < 0.5f ? FeedbackState::Rising : FeedbackState::Sustain);
                rig.growl = unit (random) < 0.5f ? 1.0f : unit (random);
                rig.wander = unit (random);
                rig.harmonicMode = static_cast<int> (unit (random) * 4.0f);
                rig.stability = unit (random);
            }

            const auto loud = unit (random) < 0.5f;
            rig.beginBlock (rig.blockSize);
            for (int i = 0; i < rig.blockSize; ++i)
            {
                const auto dry = loud ? noise (random) : 0.001f * noise (random);
                const auto wet = rig.voice.process (dry, rig.decision);
                ASSERT_TRUE (std::isfinite (wet));
                ASSERT_LE (std::abs (wet), 2.25f);
                const auto gain = rig.voice.getLoopGain();
                ASSERT_GE (gain, 0.0f);
                ASSERT_LE (gain, 1.35f);
                largestOutput = std::max (largestOutput, std::abs (wet));
                largestGain = std::max (largestGain, gain);
                smallestGain = std::min (smallestGain, gain);
            }
        }
        EXPECT_GT (largestOutput, 2.0f); // the bounds were actually approached
        EXPECT_LT (smallestGain, 0.2f);
        // Well above the resting 0.85, so the gain control pushed it up (a free tail no longer lifts it
        // towards 0.85; the ceiling itself is held in the next test).
        EXPECT_GT (largestGain, 0.95f);
    }

    // With a target but nothing ringing, the gain control climbs until it is held at the ceiling.
    TEST (FeedbackVoiceTest, LoopGainIsHeldAtItsCeilingWithoutExcitation)
    {
        VoiceRig rig;
        rig.hold (220.0f, 1.0f, 1);
        const auto wet = rig.run (std::vector<float> (static_cast<size_t> (sampleRate), 0.0f));
        EXPECT_EQ (rig.voice.getLoopGain(), 1.35f);
        EXPECT_EQ (wet.back(), 0.0f);

        rig.decision.level = 0.0f; // a zero target with nothing ringing leaves the gain where it is
        rig.run (std::vector<float> (4800, 0.0f));
        EXPECT_EQ (rig.voice.getLoopGain(), 1.35f);
    }

    // Two draws per block from the voice's own generator and four from the bank's; prepare re-seeds neither.
    TEST (FeedbackVoiceTest, RandomGeneratorsRunOnAcrossPrepare)
    {
        VoiceRig rig;
        EXPECT_EQ (rig.voice.getNoiseState(), 1374496523u);
        for (int block = 0; block < 5; ++block)
            rig.beginBlock (64);
        rig.voice.prepare (44100.0);
        rig.beginBlock (0);

        Minstd voiceReference (1374496523u), bankReference (506952122u);
        for (int draw = 0; draw < 12; ++draw)
            voiceReference.next();
        for (int draw = 0; draw < 24; ++draw)
            bankReference.next();
        EXPECT_EQ (rig.voice.getNoiseState(), voiceReference.getState());
        EXPECT_EQ (rig.voice.getBank().getDriftState(), bankReference.getState());
    }
} // namespace
} // namespace feedback::dsp
