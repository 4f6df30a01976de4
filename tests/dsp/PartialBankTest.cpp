/*
 * Checks a seeded generator, a four-partial resonator bank and the single band-pass filter inside
 * it against values worked out independently here. Tests of the bank follow one path: prepare,
 * setParameters, optionally updateDrift, then setFrequency, which turns the fundamental, mode and
 * drift into filter targets, and finally process, which filters samples and tracks the energy of
 * each partial. That order matters, since the targets compared are those left by the last
 * setFrequency call. Expected results come from tables, from a second object run in parallel, or
 * from closed formulas.
 */
#include "dsp/PartialBank.h"
#include "dsp/Minstd.h"
#include "signals/BasicSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>

namespace feedback::dsp
{
namespace
{
    using feedback::signals::amplitudeAt;
    using feedback::signals::centsBetween;
    using feedback::signals::makeSine;

    // Several expected numbers below are derived from this rate: the 21600 Hz ceiling is 0.45 x
    // 48000 and the 384-sample glide is 8 ms. Changing it means recalculating them.
    constexpr double sampleRate = 48000.0;

    // The seven published states of the minimal standard generator from seed 1 agree with the standard
    // library's minstd_rand; the uniform value is state x 2^-30 - 1.
    TEST (MinstdTest, MatchesTheMinimalStandardSequence)
    {
        // 1 and 2147483646 are the two ends of the state range, since the modulus is 2^31 - 1 and
        // zero is never reached. 506952122 is the seed the bank starts its drift from.
        for (std::uint32_t seed : { 1u, 506952122u, 1374496523u, 2147483646u })
        {
            Minstd generator (seed);
            std::minstd_rand reference (seed);
            for (int i = 0; i < 10000; ++i)
            {
                const auto u = generator.next();
                const auto state = reference();
                ASSERT_EQ (generator.getState(), state);
                // Exact equality holds only if the generator converts to float before scaling, as
                // here. The rounding also closes both ends of the range: state 1 gives 2^-30 - 1,
                // which rounds to -1, and state 2147483646 becomes 2^31 as a float, which gives
                // exactly 1.
                ASSERT_EQ (u, static_cast<float> (state) * 0x1p-30f - 1.0f);
                ASSERT_GE (u, -1.0f);
                ASSERT_LE (u, 1.0f);
            }
        }

        Minstd fromOne (1);
        for (int i = 0; i < 10000; ++i)
            fromOne.next();
        EXPECT_EQ (fromOne.getState(), 399268537u); // the classic check value for multiplier 48271
    }

    // The gains the bank should give its four partials at a growl setting, before wander or
    // competition. The first stays at 1 while the upper ones rise: growl 0.5 gives 1, 0.725, 0.55
    // and 0.425. Some tests compare these with EXPECT_EQ, so the arithmetic has to round exactly
    // as the bank's does.
    std::array<float, 4> weightsFor (float growl)
    {
        const auto b = std::clamp (growl, 0.0f, 1.0f);
        return { 1.0f, 0.6f + 0.25f * b, 0.35f + 0.4f * b, 0.2f + 0.45f * b };
    }

    // The bank comes back prepared but untuned, so callers still have to call setFrequency.
    // Default wander 0 keeps the partials on their exact harmonics.
    PartialBank makeBank (float growl = 0.0f, float wander = 0.0f)
    {
        PartialBank bank;
        bank.prepare (sampleRate);
        bank.setParameters (growl, wander);
        return bank;
    }

    struct TuningCase
    {
        // Becomes the test's suffix through the lambda at the end of the table, so GoogleTest
        // needs it unique within the suite and made of letters, digits or underscores.
        const char* name;
        float fundamentalHz;
        int harmonicMode;
        // Fundamental x harmonic x 2^shift, then limited to the allowed range. For 110 Hz in mode
        // 0 the harmonics are 110, 220, 330 and 440; the first goes up two octaves and the second
        // one, so both land on 440, while 330 and 440 stay put.
        std::array<float, 4> expectedHz;
        // Octaves each partial was raised by. It counts folding alone: the 2 Hz case reports 4
        // although the final lift from 32 to 60 Hz is no whole octave.
        std::array<int, 4> expectedShift;
    };

    class PartialTuningTest : public ::testing::TestWithParam<TuningCase>
    {
    };

    // With wander 0 every partial sits exactly on its folded harmonic.
    TEST_P (PartialTuningTest, PartialsSitOnFoldedHarmonics)
    {
        const auto& c = GetParam();
        auto bank = makeBank();
        // Moves the drift off zero before tuning, so the case also shows that wander 0 cancels it.
        bank.updateDrift (512);
        bank.setFrequency (c.fundamentalHz, c.harmonicMode);

        for (int i = 0; i < 4; ++i)
        {
            EXPECT_NEAR (bank.getTargetFrequency (i), c.expectedHz[static_cast<size_t> (i)], 0.02f) << "partial " << i;
            EXPECT_EQ (bank.getOctaveShift (i), c.expectedShift[static_cast<size_t> (i)]) << "partial " << i;
        }
    }

    // The rows imply the harmonics of each mode: 1, 2, 3, 4 for mode 0; 1 four times for mode 1;
    // 2, 2, 4, 4 for mode 2; and 3, 4, 5, 6 for mode 3. Values outside 0 to 3 fall back to mode 0.
    INSTANTIATE_TEST_SUITE_P (
        Modes, PartialTuningTest,
        ::testing::Values (
            TuningCase{ "natural110", 110.0f, 0, { 440.0f, 440.0f, 330.0f, 440.0f }, { 2, 1, 0, 0 } },
            TuningCase{ "fundamental110", 110.0f, 1, { 440.0f, 440.0f, 440.0f, 440.0f }, { 2, 2, 2, 2 } },
            TuningCase{ "octave110", 110.0f, 2, { 440.0f, 440.0f, 440.0f, 440.0f }, { 1, 1, 0, 0 } },
            TuningCase{ "upper110", 110.0f, 3, { 330.0f, 440.0f, 550.0f, 660.0f }, { 0, 0, 0, 0 } },
            TuningCase{ "natural82", 82.4f, 0, { 329.6f, 329.6f, 494.4f, 329.6f }, { 2, 1, 1, 0 } },
            TuningCase{ "natural440", 440.0f, 0, { 440.0f, 880.0f, 1320.0f, 1760.0f }, { 0, 0, 0, 0 } },
            TuningCase{ "unknownModeIsNatural", 110.0f, 7, { 440.0f, 440.0f, 330.0f, 440.0f }, { 2, 1, 0, 0 } },
            TuningCase{ "negativeModeIsNatural", 110.0f, -1, { 440.0f, 440.0f, 330.0f, 440.0f }, { 2, 1, 0, 0 } },
            // 2 Hz folds four octaves to 32 Hz and is raised to 60 Hz; 20 kHz is held at 0.45 x 48 kHz.
            TuningCase{ "veryLowIsRaised", 2.0f, 1, { 60.0f, 60.0f, 60.0f, 60.0f }, { 4, 4, 4, 4 } },
            TuningCase{ "veryHighIsLimited", 20000.0f, 0, { 20000.0f, 21600.0f, 21600.0f, 21600.0f }, { 0, 0, 0, 0 } }),
        [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

    // A fundamental that could sound between 250 and 315 Hz or an octave higher keeps last block's octave.
    struct HysteresisCase
    {
        const char* name;
        float previousHz;
        float fundamentalHz;
        float expectedHz;
    };

    class FoldingHysteresisTest : public ::testing::TestWithParam<HysteresisCase>
    {
    };

    TEST_P (FoldingHysteresisTest, OctaveDependsOnThePreviousBlock)
    {
        const auto& c = GetParam();
        auto bank = makeBank();
        // The first call sets the octave shift that the second starts from. Mode 0 makes partial 0
        // the fundamental itself, so its frequency shows the chosen octave directly.
        bank.setFrequency (c.previousHz, 0);
        bank.setFrequency (c.fundamentalHz, 0);
        EXPECT_NEAR (bank.getTargetFrequency (0), c.expectedHz, 0.02f);
    }

    // 150 Hz is raised once to 300, so a following 300 keeps that shift and sounds at 600. At 315
    // the raised pitch would reach 630 and the shift is dropped; at 249 the unshifted pitch is too
    // low and one is added. 60 Hz needs three octaves to reach 480, yet 300 after it ends one
    // octave up, because the shift falls only as far as needed.
    INSTANTIATE_TEST_SUITE_P (Sequences, FoldingHysteresisTest,
                              ::testing::Values (HysteresisCase{ "after150", 150.0f, 300.0f, 600.0f },
                                                 HysteresisCase{ "after290", 290.0f, 300.0f, 300.0f },
                                                 HysteresisCase{ "after150To314", 150.0f, 314.0f, 628.0f },
                                                 HysteresisCase{ "after150To315FoldsDown", 150.0f, 315.0f, 315.0f },
                                                 HysteresisCase{ "after290To249FoldsUp", 290.0f, 249.0f, 498.0f },
                                                 HysteresisCase{ "after60To300StaysAnOctaveUp", 60.0f, 300.0f,
                                                                 600.0f }),
                              [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

    TEST (PartialBankTest, PrepareForgetsTheFoldingButKeepsTheTuning)
    {
        auto bank = makeBank();
        bank.setFrequency (150.0f, 0);
        ASSERT_EQ (bank.getOctaveShift (0), 1);

        bank.prepare (sampleRate);
        // The shift is cleared while the filter keeps its 300 Hz target, so the two briefly
        // disagree until the next setFrequency.
        EXPECT_EQ (bank.getOctaveShift (0), 0);
        EXPECT_TRUE (bank.getFilter (0).isInitialised());
        EXPECT_NEAR (bank.getTargetFrequency (0), 300.0f, 0.02f);

        // With the old shift of 1 still remembered this would give 600 Hz, as in the after150 case
        // above.
        bank.setFrequency (300.0f, 0);
        EXPECT_NEAR (bank.getTargetFrequency (0), 300.0f, 0.02f);
    }

    TEST (PartialBankTest, FundamentalModeDiffersOnlyByWeightsAndDrift)
    {
        auto bank = makeBank (0.6f, 0.0f);
        bank.setFrequency (196.0f, 1);
        const auto weights = weightsFor (0.6f);
        for (int i = 0; i < 4; ++i)
        {
            // All four partials use harmonic 1 in this mode, so without wander their coefficients
            // must be identical to the last bit, not merely close.
            EXPECT_EQ (bank.getFilter (i).getTargetG(), bank.getFilter (0).getTargetG());
            EXPECT_EQ (bank.getPartialGain (i), weights[static_cast<size_t> (i)]);
        }

        bank.setParameters (0.6f, 1.0f);
        // 200 blocks of 512 samples are about 2.1 s, enough for the four drifts to separate. The
        // setFrequency call that follows is needed to carry them into the targets.
        for (int block = 0; block < 200; ++block)
            bank.updateDrift (512);
        bank.setFrequency (196.0f, 1);
        for (int i = 1; i < 4; ++i)
            EXPECT_NE (bank.getFilter (i).getTargetG(), bank.getFilter (0).getTargetG());
    }

    // Wander 0 leaves every detune exactly 1 and every amplitude factor exactly 1, whatever the drift.
    TEST (PartialBankTest, WanderZeroIsExact)
    {
        // The reference never advances its drift, so any difference from the bank below could only
        // come from drift leaking through at wander 0.
        auto reference = makeBank (0.35f, 0.0f);
        reference.setFrequency (220.0f, 3);

        auto bank = makeBank (0.35f, 0.0f);
        for (int block = 0; block < 500; ++block)
            bank.updateDrift (256);
        // Guards the test against passing emptily: with a drift of zero, the comparisons below
        // would prove nothing.
        ASSERT_NE (bank.getPartialDrift (0), 0.0f);
        bank.setFrequency (220.0f, 3);

        const auto weights = weightsFor (0.35f);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ (bank.getPartialGain (i), weights[static_cast<size_t> (i)]);
            EXPECT_EQ (bank.getFilter (i).getTargetG(), reference.getFilter (i).getTargetG());
        }
    }

    // Full wander moves each partial by at most 5 cents and its gain by at most 50 %.
    TEST (PartialBankTest, FullWanderStaysWithinItsBounds)
    {
        auto bank = makeBank (1.0f, 1.0f);
        const auto weights = weightsFor (1.0f);
        std::array<float, 4> largestCents{};

        for (int block = 0; block < 5000; ++block)
        {
            bank.updateDrift (256);
            // At 440 Hz in mode 0 nothing is folded, so the undisturbed centres are simply 440 x
            // (i + 1). Retuning after each drift step brings the new detune into the targets.
            bank.setFrequency (440.0f, 0);
            for (int i = 0; i < 4; ++i)
            {
                const auto drift = bank.getPartialDrift (i);
                ASSERT_GE (drift, -1.0f);
                ASSERT_LE (drift, 1.0f);
                const auto cents = centsBetween (bank.getTargetFrequency (i), 440.0 * (i + 1));
                // The extra 0.01 cent leaves room for rounding on the way through float.
                ASSERT_LE (std::abs (cents), 5.01);
                // Dividing by the growl weight isolates the wander factor. The smallest weight at
                // growl 1 is 0.65, so the division is well defined.
                const auto gainRatio = bank.getPartialGain (i) / weights[static_cast<size_t> (i)];
                ASSERT_GE (gainRatio, 0.5f);
                ASSERT_LE (gainRatio, 1.5f);
                largestCents[static_cast<size_t> (i)] =
                    std::max (largestCents[static_cast<size_t> (i)], static_cast<float> (std::abs (cents)));
            }
        }

        for (auto cents : largestCents)
            EXPECT_GT (cents, 0.2f); // it does move
    }

    // Four draws per block from the bank's own generator, seeded once at construction and never re-seeded.
    TEST (PartialBankTest, DrawsFourValuesPerBlockFromItsOwnSeed)
    {
        PartialBank bank;
        EXPECT_EQ (bank.getDriftState(), 506952122u);
        bank.prepare (sampleRate);
        for (int block = 0; block < 3; ++block)
            bank.updateDrift (64);
        bank.prepare (44100.0);
        // Even an empty block consumes its four draws, so the count is 3 + 1 blocks x 4 = 16.
        // Preparing at another rate in between neither restarts the sequence nor keeps the drift
        // reached so far.
        bank.updateDrift (0);

        Minstd expected (506952122u);
        for (int draw = 0; draw < 16; ++draw)
            expected.next();
        EXPECT_EQ (bank.getDriftState(), expected.getState());
        EXPECT_EQ (bank.getPartialDrift (0), 0.0f); // a block of no samples does not move the drift
    }

    // Each partial is a band-pass with unity gain at its centre and the bandwidth of Q 15.
    struct ResponseCase
    {
        double offsetOctaves;
        double expectedDb;
        double toleranceDb;
    };

    class PartialFilterResponseTest : public ::testing::TestWithParam<ResponseCase>
    {
    };

    TEST_P (PartialFilterResponseTest, BandPassAtUnityPeakGain)
    {
        constexpr double centreHz = 1000.0;
        PartialFilter filter;
        filter.setFrequency (static_cast<float> (centreHz), 15.0f, sampleRate);

        // The offset of 0.0481 octaves gives about 1033.9 Hz, the upper -3 dB edge. One octave up,
        // the gain of a Q 15 band-pass is 1 / sqrt (1 + (15 x 1.5)^2), about -27 dB.
        const auto frequencyHz = centreHz * std::exp2 (GetParam().offsetOctaves);
        auto signal = makeSine (frequencyHz, sampleRate, 48000, 1.0f);
        for (auto& sample : signal)
            sample = filter.process (sample);

        // The input sine has amplitude 1, so the measured output amplitude is the gain itself.
        const auto gainDb = 20.0 * std::log10 (amplitudeAt (signal, frequencyHz, sampleRate, 24000));
        EXPECT_NEAR (gainDb, GetParam().expectedDb, GetParam().toleranceDb);
    }

    // The -3 dB edges of Q 15 lie about +-1/30 of the centre away: +-0.048 octaves.
    INSTANTIATE_TEST_SUITE_P (Offsets, PartialFilterResponseTest,
                              ::testing::Values (ResponseCase{ 0.0, 0.0, 0.05 }, ResponseCase{ 0.0481, -3.0, 0.2 },
                                                 ResponseCase{ -0.0481, -3.0, 0.2 }, ResponseCase{ 1.0, -27.0, 1.5 }));

    TEST (PartialFilterTest, ConfinesFrequencyAndQ)
    {
        PartialFilter filter;
        // Both arguments are below their floors: 3 Hz is raised to 10 Hz, and Q 0.01 to 0.1. K is
        // 1 / Q, hence the 10 expected below.
        filter.setFrequency (3.0f, 0.01f, sampleRate);
        EXPECT_NEAR (PartialFilter::frequencyForCoefficient (filter.getTargetG(), sampleRate), 10.0f, 1e-3f);
        EXPECT_FLOAT_EQ (filter.getTargetK(), 10.0f);

        filter.setFrequency (30000.0f, 15.0f, sampleRate);
        EXPECT_NEAR (PartialFilter::frequencyForCoefficient (filter.getTargetG(), sampleRate), 21600.0f, 0.1f);
        EXPECT_FLOAT_EQ (filter.getTargetK(), 1.0f / 15.0f);
    }

    // The first tuning takes effect at once; a later one glides with an 8 ms time constant.
    TEST (PartialFilterTest, FirstTuningIsImmediateLaterOnesGlide)
    {
        PartialFilter filter;
        filter.setFrequency (300.0f, 15.0f, sampleRate);
        EXPECT_EQ (filter.getG(), filter.getTargetG());
        EXPECT_EQ (filter.getK(), filter.getTargetK());

        const auto startG = filter.getG();
        filter.setFrequency (600.0f, 15.0f, sampleRate);
        const auto endG = filter.getTargetG();
        // Retuning moves only the target; the working coefficient advances inside process.
        EXPECT_EQ (filter.getG(), startG);

        for (int i = 0; i < 384; ++i) // 8 ms
            filter.process (0.0f);
        // After one time constant, 1 - 1/e of the distance is covered, about 63 %. Silent samples
        // advance the glide just as sounding ones do.
        EXPECT_NEAR ((filter.getG() - startG) / (endG - startG), 1.0 - std::exp (-1.0), 0.005);

        filter.reset();
        EXPECT_EQ (filter.process (0.0f), 0.0f);
    }

    // The partial carrying the energy keeps its full gain; the others are cut by up to 35 % at full growl.
    struct CompetitionCase
    {
        float growl;
        double expectedLoud;  // output / input at the dominant partial
        // The fourth partial's weight times its competition cut, 1 - 0.35 x growl. At growl 0.5
        // that is 0.425 x 0.825, about 0.35.
        double expectedQuiet; // output / input at the minor partial
    };

    class CompetitionTest : public ::testing::TestWithParam<CompetitionCase>
    {
    };

    TEST_P (CompetitionTest, DominantPartialKeepsItsGain)
    {
        const auto& c = GetParam();
        auto bank = makeBank (c.growl, 0.0f);
        bank.setFrequency (300.0f, 0); // partials at 300, 600, 900, 1200 Hz

        // Amplitudes 1 and 0.01 put the input powers a factor of 10000 apart, so partial 0 clearly
        // dominates.
        auto loud = makeSine (300.0, sampleRate, 48000, 1.0f);
        const auto quiet = makeSine (1200.0, sampleRate, 48000, 0.01f);
        std::vector<float> output (loud.size());
        for (size_t i = 0; i < loud.size(); ++i)
            output[i] = bank.process (loud[i] + quiet[i]);

        EXPECT_NEAR (amplitudeAt (output, 300.0, sampleRate, 24000), c.expectedLoud, 0.01);
        // The neighbouring partials leak a little into 1200 Hz, hence the wider tolerance.
        EXPECT_NEAR (amplitudeAt (output, 1200.0, sampleRate, 24000) / 0.01, c.expectedQuiet, 0.03);
        EXPECT_GT (bank.getPartialEnergy (0), 0.49f); // mean square of a unit sine
    }

    INSTANTIATE_TEST_SUITE_P (Growl, CompetitionTest,
                              ::testing::Values (CompetitionCase{ 0.0f, 1.0, 0.2 },
                                                 CompetitionCase{ 1.0f, 1.0, 0.65 * 0.65 },
                                                 CompetitionCase{ 0.5f, 1.0, 0.425 * 0.825 }));

    TEST (PartialBankTest, ClearEnergyAndPrepareEmptyTheEnergies)
    {
        auto bank = makeBank (0.5f, 0.0f);
        bank.setFrequency (300.0f, 0);
        // 0.1 s is under two of the 60 ms smoothing constants, so the energy is still short of its
        // final 0.5; the bound of 0.1 only confirms that there is something to clear.
        for (const auto sample : makeSine (300.0, sampleRate, 4800, 1.0f))
            bank.process (sample);
        ASSERT_GT (bank.getPartialEnergy (0), 0.1f);

        bank.clearEnergy();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (bank.getPartialEnergy (i), 0.0f);

        // Leaves signal in the filters and energies again, so the checks after prepare do not rely
        // on clearEnergy having run.
        bank.process (1.0f);
        bank.prepare (sampleRate);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (bank.getPartialEnergy (i), 0.0f);
        EXPECT_EQ (bank.process (0.0f), 0.0f); // integrators cleared too
    }

    // Each partial's energy is its squared output smoothed with a 60 ms time constant: checked against the
    // same filters run alongside and a one-pole smoother computed here in double precision.
    TEST (PartialBankTest, EnergyFollowsTheSquaredOutputWithSixtyMillisecondSmoothing)
    {
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            PartialBank bank;
            bank.prepare (rate);
            bank.setParameters (0.5f, 0.0f);
            bank.setFrequency (300.0f, 0);

            std::array<PartialFilter, 4> filters;
            std::array<double, 4> energy{};
            // Copied after tuning and before any sample, so the copies share the bank's
            // coefficients and empty state and then run independently of it.
            for (int i = 0; i < 4; ++i)
                filters[static_cast<std::size_t> (i)] = bank.getFilter (i);
            // At 48 kHz the constant spans 2880 samples and the coefficient is about 0.000347.
            // Running three rates shows that the bank scales its smoothing with the rate.
            const double coefficient = 1.0 - std::exp (-1.0 / (0.06 * rate));

            // A tone that starts and stops, so the energy both rises and falls over several time constants.
            auto input = makeSine (300.0, rate, static_cast<int> (0.25 * rate), 0.5f);
            // Pads the quarter second of tone with an equal stretch of silence.
            input.resize (static_cast<std::size_t> (0.5 * rate), 0.0f);

            for (std::size_t n = 0; n < input.size(); ++n)
            {
                bank.process (input[n]);
                for (std::size_t i = 0; i < 4; ++i)
                {
                    // No weight is applied here, so agreement at growl 0.5 shows that the energies
                    // are taken from the filter outputs before the partial gains.
                    const double y = filters[i].process (input[n]);
                    energy[i] += (y * y - energy[i]) * coefficient;
                }
                // Compares every 30 ms, half a time constant; at 48 kHz that is every 1440
                // samples.
                if ((n + 1) % static_cast<std::size_t> (0.03 * rate) != 0)
                    continue;
                for (int i = 0; i < 4; ++i)
                {
                    const double expected = energy[static_cast<std::size_t> (i)];
                    // The 0.2 % part scales with the energy, and the tiny absolute part keeps the
                    // bound above zero once the energy has nearly died away.
                    EXPECT_NEAR (bank.getPartialEnergy (i), expected, 2.0e-3 * expected + 1.0e-12)
                        << rate << " Hz, partial " << i << ", sample " << n + 1;
                }
            }
        }
    }

    TEST (PartialBankTest, SilenceGivesSilenceNotNaN)
    {
        // With no input all energies stay zero, so at full growl the competition has no dominant
        // partial to find. A NaN would fail the equality too, since it compares unequal to
        // everything.
        auto bank = makeBank (1.0f, 1.0f);
        bank.setFrequency (110.0f, 0);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (bank.process (0.0f), 0.0f);
    }
} // namespace
} // namespace feedback::dsp
