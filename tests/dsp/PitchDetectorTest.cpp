// PitchDetector: accuracy on sines and plucked strings, lag range, tracking, octave check, silence and
// noise, slicing of the work and exactness of the vectorised difference function.
#include "dsp/PitchDetector.h"
#include "dsp/PitchDetectorFixture.h"
#include "signals/BasicSignals.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using feedback::dsp::OptionalFrequency;
using feedback::dsp::PitchDetector;
using namespace feedback::signals;
using namespace feedback::testing;

// Tracking state and published result, compared as a whole.
struct Snapshot
{
    OptionalFrequency pitch;
    float confidence;
    float heldPitch;
    float candidatePitch;
    int candidateCount;

    static Snapshot of (const PitchDetector& detector)
    {
        return { detector.getPitch(), detector.getConfidence(), detector.getHeldPitch(), detector.getCandidatePitch(),
                 detector.getCandidateCount() };
    }
};

void expectSameBits (const Snapshot& a, const Snapshot& b)
{
    EXPECT_EQ (a.pitch.present, b.pitch.present);
    if (a.pitch.present && b.pitch.present)
    {
        EXPECT_EQ (a.pitch.hz, b.pitch.hz);
    }
    EXPECT_EQ (a.confidence, b.confidence);
    EXPECT_EQ (a.heldPitch, b.heldPitch);
    EXPECT_EQ (a.candidatePitch, b.candidatePitch);
    EXPECT_EQ (a.candidateCount, b.candidateCount);
}

TEST (PitchDetector, SteadySineAt110HzSettlesOnLag436WithAPositiveShift)
{
    auto detector = makeDetector (48000.0);
    analyse (*detector, makeSine (110.0, 48000.0, 4096, 0.5f));

    ASSERT_TRUE (detector->getPitch().present);
    EXPECT_NEAR (centsBetween (detector->getPitch().hz, 110.0), 0.0, 0.1);
    EXPECT_GT (detector->getConfidence(), 0.99f);

    const double period = 48000.0 / detector->getPitch().hz;
    EXPECT_EQ (static_cast<int> (period), 436);
    EXPECT_NEAR (period - 436.0, 0.36, 0.01);
}

// Harmonic-rich plucked strings, the way the processor runs the detector: an analysis every 512 samples.
struct PluckCase
{
    double sampleRate;
    double frequencyHz;
};

class PitchDetectorPluck : public testing::TestWithParam<PluckCase>
{
};

TEST_P (PitchDetectorPluck, TracksTheNoteWithinTwoCents)
{
    const auto [sampleRate, frequencyHz] = GetParam();
    PluckSettings settings;
    settings.sampleRate = sampleRate;
    const auto pluck = makePluck (frequencyHz, settings);
    auto detector = makeDetector (sampleRate);

    constexpr std::size_t hop = 512;
    const auto settled = static_cast<std::size_t> (0.25 * sampleRate); // past the attack transient
    bool first = true;
    int settledAnalyses = 0;

    for (std::size_t n = 0; n < pluck.size(); ++n)
    {
        detector->pushSample (pluck[n]);
        if ((n + 1) % hop != 0 || n + 1 < PitchDetector::frameLength)
            continue;

        detector->startAnalysis();
        ASSERT_TRUE (detector->advanceAnalysis (1023));
        ASSERT_TRUE (detector->getPitch().present) << "at sample " << n + 1;
        ASSERT_TRUE (std::isfinite (detector->getPitch().hz));

        // The first estimate sees the attack, while the waveform is still changing: right note, rough tuning.
        if (first)
        {
            EXPECT_LT (std::abs (centsBetween (detector->getPitch().hz, frequencyHz)), 100.0);
        }
        first = false;

        if (n + 1 >= settled)
        {
            ++settledAnalyses;
            EXPECT_LT (std::abs (centsBetween (detector->getPitch().hz, frequencyHz)), 2.0) << "at sample " << n + 1;
            EXPECT_GT (detector->getConfidence(), 0.9f) << "at sample " << n + 1;
        }
    }
    EXPECT_GT (settledAnalyses, 50);
}

std::vector<PluckCase> pluckCases()
{
    // E2 A2 D3 G3 B3 E4 A4 E5 A5 D6 E6. At 96 kHz the longest lag (1022) stops at about 94 Hz, so E2
    // is not expected there.
    const double notes[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 440.0, 659.26, 880.0, 1174.66, 1318.51 };
    std::vector<PluckCase> cases;
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (const double note : notes)
            if (sampleRate / note <= 1022.0)
                cases.push_back ({ sampleRate, note });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (GuitarRange, PitchDetectorPluck, testing::ValuesIn (pluckCases()),
                          [] (const testing::TestParamInfo<PluckCase>& p)
                          {
                              return std::to_string (static_cast<int> (p.param.sampleRate)) + "Hz_"
                                     + std::to_string (static_cast<int> (p.param.frequencyHz * 100.0));
                          });

// The lag range is sampleRate / 1400 up to sampleRate / 60, capped at 1022: outside it a sine is not
// found at its own period.
struct RangeCase
{
    double sampleRate;
    double frequencyHz;
    bool found;
};

class PitchDetectorRange : public testing::TestWithParam<RangeCase>
{
};

TEST_P (PitchDetectorRange, FindsSinesOnlyInsideTheLagRange)
{
    const auto [sampleRate, frequencyHz, found] = GetParam();
    auto detector = makeDetector (sampleRate);
    analyse (*detector, makeSine (frequencyHz, sampleRate, 4096, 0.5f));

    ASSERT_TRUE (detector->getPitch().present);
    const double cents = std::abs (centsBetween (detector->getPitch().hz, frequencyHz));
    if (found)
    {
        EXPECT_LT (cents, 2.0); // interpolation bias grows towards the shortest lags
    }
    else
    {
        EXPECT_GT (cents, 20.0);
    }
}

INSTANTIATE_TEST_SUITE_P (Edges, PitchDetectorRange,
                          testing::Values (RangeCase{ 44100.0, 61.0, true }, RangeCase{ 48000.0, 61.0, true },
                                           RangeCase{ 48000.0, 1400.0, true }, RangeCase{ 48000.0, 1500.0, false },
                                           RangeCase{ 96000.0, 95.0, true }, RangeCase{ 96000.0, 90.0, false },
                                           RangeCase{ 192000.0, 190.0, true }, RangeCase{ 192000.0, 180.0, false }));

// Held an octave low (the first estimate caught the attack): once the octave up has been published for a
// quarter of a second and YIN hears it there too, it becomes the held note, so a lower octave filled later (by
// the floor's hum under a fading note) cannot take the note back down.
TEST (PitchDetector, ANoteHeardAnOctaveUpForAQuarterSecondBecomesTheHeldOne)
{
    auto detector = makeDetector (48000.0);
    analyse (*detector, makeSine (110.0, 48000.0, 2048, 0.5f));
    const auto upper = makeHarmonicTone (220.0, 48000.0, 2048, { 1.0f, 0.5f, 0.3f });
    for (int analyses = 0; analyses < 22; ++analyses)
        analyse (*detector, upper);
    EXPECT_NEAR (detector->getHeldPitch(), 110.0f, 0.5f);
    EXPECT_NEAR (detector->getPitch().hz, 220.0f, 0.5f);

    analyse (*detector, upper);
    EXPECT_NEAR (detector->getHeldPitch(), 220.0f, 0.5f);

    analyse (*detector, makeHarmonicTone (110.0, 48000.0, 2048, { 0.3f, 1.0f, 0.0f, 0.5f }));
    EXPECT_LT (std::abs (centsBetween (detector->getPitch().hz, 220.0)), 10.0) << detector->getPitch().hz;
}

TEST (PitchDetector, TrackingAcrossAnalysesOfSines)
{
    auto detector = makeDetector (48000.0);
    analyse (*detector, makeSine (100.0, 48000.0, 2048, 0.5f));
    analyse (*detector, makeSine (104.0, 48000.0, 2048, 0.5f));
    EXPECT_NEAR (detector->getHeldPitch(), 102.0f, 0.01f);
    EXPECT_NEAR (detector->getPitch().hz, 102.0f, 0.01f);

    // An octave up folds onto the held note; the octave check publishes what is sounding.
    detector->resetTracking();
    analyse (*detector, makeSine (220.0, 48000.0, 2048, 0.5f));
    analyse (*detector, makeSine (440.0, 48000.0, 2048, 0.5f));
    EXPECT_NEAR (detector->getHeldPitch(), 220.0f, 0.02f);
    EXPECT_NEAR (detector->getPitch().hz, 440.0f, 0.05f);
}

// Octave check: candidates f0, 2 f0, 4 f0, 8 f0 up to 1400 Hz; the lowest within 5 % of the strongest.
struct OctaveCase
{
    const char* name;
    double sampleRate;
    double heldHz; // first analysed alone, so that it is held; 0 for nothing held
    double toneHz;
    std::vector<float> harmonics;
    double expectedPublishedHz;
    double expectedHeldHz;
};

class PitchDetectorOctave : public testing::TestWithParam<OctaveCase>
{
};

TEST_P (PitchDetectorOctave, PublishesTheLowestStrongOctave)
{
    const auto& c = GetParam();
    auto detector = makeDetector (c.sampleRate);
    if (c.heldHz > 0.0)
        analyse (*detector, makeSine (c.heldHz, c.sampleRate, 2048, 0.5f));

    analyse (*detector, makeHarmonicTone (c.toneHz, c.sampleRate, 2048, c.harmonics));

    ASSERT_TRUE (detector->getPitch().present);
    // YIN's dip at half the period is slightly skewed by the weak fundamental; an octave is 1200 cents.
    EXPECT_LT (std::abs (centsBetween (detector->getPitch().hz, c.expectedPublishedHz)), 10.0)
        << detector->getPitch().hz;
    EXPECT_LT (std::abs (centsBetween (detector->getHeldPitch(), c.expectedHeldHz)), 10.0) << detector->getHeldPitch();
}

INSTANTIATE_TEST_SUITE_P (
    Candidates, PitchDetectorOctave,
    testing::Values (
        // The fundamental died away under its octave: held stays, the octave is published.
        OctaveCase{ "WeakFundamentalPublishesOctave", 48000.0, 110.0, 110.0, { 0.05f, 1.0f }, 220.0, 110.0 },
        // A fundamental at 1 % of its octave's power, where the held note was heard before: it stays.
        OctaveCase{ "FadingFundamentalOfTheHeldNoteStays", 48000.0, 110.0, 110.0, { 0.1f, 1.0f }, 110.0, 110.0 },
        OctaveCase{ "At400TheOctaveIsACandidate", 48000.0, 400.0, 400.0, { 0.05f, 1.0f }, 800.0, 400.0 },
        OctaveCase{ "At400TwoOctavesUpIsNot", 48000.0, 400.0, 400.0, { 0.05f, 0.0f, 0.0f, 1.0f }, 400.0, 400.0 },
        OctaveCase{ "FundamentalAboveFivePercentStays", 48000.0, 400.0, 400.0, { 0.5f, 1.0f }, 400.0, 400.0 },
        // Held 110 Hz, and all that sounds is three octaves up: the last candidate is the one published.
        OctaveCase{ "ThirdOctaveIsACandidate",
                    48000.0,
                    110.0,
                    110.0,
                    { 0.01f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f },
                    880.0,
                    110.0 },
        OctaveCase{
            "Above1400HzNoCandidate", 48000.0, 0.0, 48000.0 / 34.0, { 0.05f, 1.0f }, 48000.0 / 34.0, 48000.0 / 34.0 }),
    [] (const testing::TestParamInfo<OctaveCase>& p) { return std::string (p.param.name); });

// The absolute threshold: the first dip below 0.15 wins even when a deeper dip lies at a longer lag. A
// normalised difference function of the test's own has its first dip just either side of the threshold.
struct ThresholdCase
{
    float firstDip; // normalised difference at lag 100; lag 200 dips to 0.05
    int expectedLag;
};

TEST (PitchDetector, FirstDipMustLieBelowTheThreshold)
{
    const ThresholdCase cases[] = { { 0.14999f, 100 }, { 0.15001f, 200 }, { 0.14f, 100 }, { 0.16f, 200 } };

    for (const auto& c : cases)
    {
        // No periodicity (1) everywhere but the two dips; the lag range of 48 kHz (34..799).
        std::array<float, PitchDetector::frameLength> normalised{};
        normalised.fill (1.0f);
        normalised[100] = c.firstDip;
        normalised[200] = 0.05f;

        const auto choice = PitchDetector::chooseLag (normalised, 34, 800);
        EXPECT_EQ (choice.lag, c.expectedLag) << c.firstDip;
        EXPECT_EQ (choice.shift, 0.0f) << "a dip between equal neighbours lies on its lag";
    }
}

TEST (PitchDetector, Above1400HzThePublishedPitchIsTheHeldPitchExactly)
{
    auto detector = makeDetector (48000.0);
    analyse (*detector, makeHarmonicTone (48000.0 / 34.0, 48000.0, 2048, { 0.05f, 1.0f }));
    ASSERT_TRUE (detector->getPitch().present);
    EXPECT_GT (detector->getHeldPitch(), 1400.0f);
    EXPECT_EQ (detector->getPitch().hz, detector->getHeldPitch());
}

// Frames whose first 1024 + minLag samples are equal: 0 / 0 in the normalisation.
struct SilenceCase
{
    const char* name;
    double sampleRate;
    float level;     // value of the flat part
    int noteStart;   // first sample of a 220 Hz note in the frame; 2048 for none
    bool expectZero; // confidence exactly 0
};

class PitchDetectorSilence : public testing::TestWithParam<SilenceCase>
{
};

std::vector<float> makeFlatThenNote (const SilenceCase& c)
{
    auto frame = makeSine (220.0, c.sampleRate, PitchDetector::frameLength, 0.5f);
    for (int n = 0; n < c.noteStart && n < PitchDetector::frameLength; ++n)
        frame[static_cast<std::size_t> (n)] = c.level;
    for (int n = c.noteStart; n < PitchDetector::frameLength; ++n)
        frame[static_cast<std::size_t> (n)] += c.level;
    return frame;
}

TEST_P (PitchDetectorSilence, NothingHeldPublishesNoPitchAndNeverNaN)
{
    const auto& c = GetParam();
    auto detector = makeDetector (c.sampleRate);
    analyse (*detector, makeFlatThenNote (c));

    EXPECT_TRUE (std::isfinite (detector->getConfidence()));
    EXPECT_GE (detector->getConfidence(), 0.0f);
    EXPECT_LE (detector->getConfidence(), 1.0f);
    if (c.expectZero)
    {
        EXPECT_EQ (detector->getConfidence(), 0.0f);
        EXPECT_FALSE (detector->getPitch().present);
    }
    if (detector->getPitch().present)
    {
        EXPECT_TRUE (std::isfinite (detector->getPitch().hz));
        EXPECT_GT (detector->getPitch().hz, 0.0f);
    }
    for (int tau = 0; tau < PitchDetector::lagCount; ++tau)
        ASSERT_FALSE (std::isnan (detector->getNormalisedDifference()[static_cast<std::size_t> (tau)])) << tau;
}

// minLag is 34 at 48 kHz and 31 at 44.1 kHz.
const SilenceCase silenceCases[]{
    { "DigitalSilence", 48000.0, 0.0f, 2048, true },
    { "ConstantOffset", 44100.0, 0.25f, 2048, true },
    { "NoteStartsAfterTheFirst1058", 48000.0, 0.0f, 1024 + 34, true },
    { "NoteStartsAfterTheFirst1055", 44100.0, 0.0f, 1024 + 31, true },
    { "NoteStartsOneSampleEarlier", 48000.0, 0.0f, 1024 + 33, false },
    { "NoteStartsMidFrame", 48000.0, 0.0f, 900, false },
};

INSTANTIATE_TEST_SUITE_P (FlatFrames, PitchDetectorSilence, testing::ValuesIn (silenceCases),
                          [] (const testing::TestParamInfo<SilenceCase>& p) { return std::string (p.param.name); });

TEST (PitchDetector, FlatFrameKeepsTheHeldNoteAndTheTracking)
{
    for (const auto& c : silenceCases)
    {
        if (!c.expectZero)
            continue;
        SCOPED_TRACE (c.name);

        auto detector = makeDetector (c.sampleRate);
        analyse (*detector, makeSine (110.0, c.sampleRate, 2048, 0.5f));
        detector->updateTracking (150.0f); // a waiting candidate must survive as well
        const auto before = Snapshot::of (*detector);

        analyse (*detector, makeFlatThenNote (c));

        EXPECT_EQ (detector->getConfidence(), 0.0f);
        ASSERT_TRUE (detector->getPitch().present);
        EXPECT_EQ (detector->getPitch().hz, before.heldPitch);
        EXPECT_EQ (detector->getHeldPitch(), before.heldPitch);
        EXPECT_EQ (detector->getCandidatePitch(), before.candidatePitch);
        EXPECT_EQ (detector->getCandidateCount(), before.candidateCount);
    }
}

TEST (PitchDetector, NoiseGivesNoConfidentPitch)
{
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        for (std::uint32_t seed = 1; seed <= 8; ++seed)
        {
            auto detector = makeDetector (sampleRate);
            analyse (*detector, makeNoise (2048, 0.5f, seed));
            EXPECT_LT (detector->getConfidence(), 0.35f) << sampleRate << " seed " << seed;
            EXPECT_FALSE (detector->getPitch().present) << sampleRate << " seed " << seed;
        }
    }
}

TEST (PitchDetector, DoubtfulAnalysisPublishesHeldPitchWithoutTracking)
{
    auto detector = makeDetector (48000.0);
    analyse (*detector, makeSine (220.0, 48000.0, 2048, 0.5f));
    detector->updateTracking (300.0f); // a waiting candidate is neither confirmed nor cancelled
    const auto before = Snapshot::of (*detector);

    // A 200 Hz tone buried in noise: a clear but weak dip.
    auto buried = makeSine (200.0, 48000.0, 2048, 0.2f);
    const auto noise = makeNoise (2048, 0.5f, 7);
    for (std::size_t n = 0; n < buried.size(); ++n)
        buried[n] += noise[n];
    analyse (*detector, buried);

    ASSERT_GT (detector->getConfidence(), 0.0f);
    ASSERT_LT (detector->getConfidence(), 0.35f);
    ASSERT_TRUE (detector->getPitch().present);
    EXPECT_EQ (detector->getPitch().hz, before.heldPitch);
    EXPECT_EQ (detector->getHeldPitch(), before.heldPitch);
    EXPECT_EQ (detector->getCandidatePitch(), before.candidatePitch);
    EXPECT_EQ (detector->getCandidateCount(), before.candidateCount);

    // With nothing held the same frame publishes no pitch.
    detector->resetTracking();
    analyse (*detector, buried);
    EXPECT_LT (detector->getConfidence(), 0.35f);
    EXPECT_FALSE (detector->getPitch().present);
}

// Slicing: max(lagBudget, 1) lags per call, the last call also finishes; the result does not depend on it.
struct BudgetCase
{
    int lagBudget;
    int expectedCalls;
};

class PitchDetectorBudget : public testing::TestWithParam<BudgetCase>
{
};

TEST_P (PitchDetectorBudget, SpreadsOneAnalysisOverCeilOf1023OverBudgetCalls)
{
    const auto [lagBudget, expectedCalls] = GetParam();
    const auto pluck = makePluck (196.0, {});
    const std::vector<float> tail (pluck.end() - 2048, pluck.end());

    auto reference = makeDetector (48000.0);
    analyse (*reference, tail);

    auto detector = makeDetector (48000.0);
    pushAll (*detector, tail);
    detector->startAnalysis();
    int calls = 0;
    bool published = false;
    while (!published && calls < 2000)
    {
        published = detector->advanceAnalysis (lagBudget);
        ++calls;
        EXPECT_EQ (detector->isAnalysing(), !published);
    }

    EXPECT_EQ (calls, expectedCalls);
    expectSameBits (Snapshot::of (*detector), Snapshot::of (*reference));
    EXPECT_EQ (std::memcmp (detector->getDifferenceFunction().data(), reference->getDifferenceFunction().data(),
                            sizeof (float) * 1024),
               0);
}

INSTANTIATE_TEST_SUITE_P (Budgets, PitchDetectorBudget,
                          testing::Values (BudgetCase{ INT_MIN, 1023 }, BudgetCase{ -5, 1023 }, BudgetCase{ 0, 1023 },
                                           BudgetCase{ 1, 1023 }, BudgetCase{ 16, 64 }, BudgetCase{ 63, 17 },
                                           BudgetCase{ 64, 16 }, BudgetCase{ 128, 8 }, BudgetCase{ 942, 2 },
                                           BudgetCase{ 1022, 2 }, BudgetCase{ 1023, 1 }, BudgetCase{ 5000, 1 },
                                           BudgetCase{ INT_MAX, 1 }));

// The plain difference function: each lag's squares summed in single precision in increasing j.
std::vector<float> referenceDifference (const PitchDetector& detector)
{
    std::vector<float> result (1024, 0.0f);
    for (int tau = 1; tau < 1024; ++tau)
    {
        float sum = 0.0f;
        for (int j = 0; j < 1024; ++j)
        {
            const float d = detector.getFrame()[static_cast<std::size_t> (j)]
                            - detector.getFrame()[static_cast<std::size_t> (j + tau)];
            sum += d * d;
        }
        result[static_cast<std::size_t> (tau)] = sum;
    }
    return result;
}

TEST (PitchDetector, DifferenceFunctionIsBitIdenticalToThePlainLoop)
{
    PluckSettings settings;
    settings.seconds = 0.2;
    const std::vector<std::vector<float>> signals{ makeNoise (2048, 1.0f, 3), makePluck (82.41, settings),
                                                   makeHarmonicTone (330.0, 48000.0, 2048, { 1.0f, 0.5f, 0.25f }) };

    for (const auto& signal : signals)
    {
        for (const int lagBudget : { 1, 7, 64, 100, 1023 })
        {
            auto detector = makeDetector (48000.0);
            pushAll (*detector, signal);
            detector->startAnalysis();
            while (!detector->advanceAnalysis (lagBudget))
            {
            }
            const auto expected = referenceDifference (*detector);
            for (std::size_t tau = 1; tau < 1024; ++tau)
            {
                std::uint32_t got = 0, want = 0;
                std::memcpy (&got, &detector->getDifferenceFunction()[tau], sizeof got);
                std::memcpy (&want, &expected[tau], sizeof want);
                ASSERT_EQ (got, want) << "lag " << tau << " budget " << lagBudget;
            }
        }
    }
}

// Both vector paths, whichever one this machine picks at run time, give the plain loop's bits.
TEST (PitchDetector, EveryDifferencePathIsBitIdenticalToThePlainLoop)
{
    auto detector = makeDetector (48000.0);
    pushAll (*detector, makeNoise (2048, 1.0f, 5));
    detector->startAnalysis();
    while (!detector->advanceAnalysis (1023))
    {
    }
    const auto expected = referenceDifference (*detector);

    using Path = void (*) (const float*, float*, int, int) noexcept;
    std::vector<std::pair<const char*, Path>> paths{ { "baseline", &PitchDetector::computeDifferencesBaseline } };
    if (PitchDetector::hasAvx2())
        paths.emplace_back ("avx2", &PitchDetector::computeDifferencesAvx2);

    for (const auto& [name, path] : paths)
        for (const auto& [first, end] : { std::pair{ 1, 1024 }, { 1, 2 }, { 5, 60 }, { 100, 1024 } })
        {
            std::vector<float> out (1024, -1.0f);
            path (detector->getFrame().data(), out.data(), first, end);
            for (int tau = first; tau < end; ++tau)
                ASSERT_EQ (std::bit_cast<std::uint32_t> (out[size_t (tau)]),
                           std::bit_cast<std::uint32_t> (expected[size_t (tau)]))
                    << name << " lag " << tau << " of " << first << ".." << end;
        }
}

TEST (PitchDetector, FrameIsTheRingOldestFirst)
{
    auto detector = makeDetector (48000.0);
    for (int n = 0; n < 3000; ++n)
        detector->pushSample (static_cast<float> (n));
    detector->startAnalysis();

    for (int n = 0; n < PitchDetector::frameLength; ++n)
        ASSERT_EQ (detector->getFrame()[static_cast<std::size_t> (n)], static_cast<float> (3000 - 2048 + n));
}

TEST (PitchDetector, SamplesPushedDuringAnAnalysisWaitForTheNext)
{
    auto detector = makeDetector (48000.0);
    pushAll (*detector, makeSine (110.0, 48000.0, 2048, 0.5f));
    detector->startAnalysis();
    const auto later = makeSine (440.0, 48000.0, 2048, 0.5f);
    bool published = false;
    for (std::size_t block = 0; !published; ++block)
    {
        for (std::size_t n = 0; n < 256; ++n)
            detector->pushSample (later[(block * 256 + n) % later.size()]);
        published = detector->advanceAnalysis (128);
    }
    EXPECT_NEAR (detector->getHeldPitch(), 110.0f, 0.05f);

    detector->startAnalysis(); // now the ring holds only the 440 Hz tone
    ASSERT_TRUE (detector->advanceAnalysis (1023));
    EXPECT_NEAR (detector->getPitch().hz, 440.0f, 0.1f);
}

TEST (PitchDetector, StartAnalysisRestartsOnAFreshSnapshot)
{
    auto detector = makeDetector (48000.0);
    pushAll (*detector, makeSine (110.0, 48000.0, 2048, 0.5f));
    detector->startAnalysis();
    EXPECT_FALSE (detector->advanceAnalysis (500));

    pushAll (*detector, makeSine (300.0, 48000.0, 2048, 0.5f));
    detector->startAnalysis();
    EXPECT_FALSE (detector->advanceAnalysis (1022)); // had it gone on from lag 501, this would have finished
    EXPECT_TRUE (detector->advanceAnalysis (1));
    EXPECT_NEAR (detector->getPitch().hz, 300.0f, 0.05f);
}

TEST (PitchDetector, AdvanceWhileWaitingDoesNothing)
{
    auto detector = makeDetector (48000.0);
    EXPECT_FALSE (detector->isAnalysing());
    EXPECT_FALSE (detector->advanceAnalysis (1023));
    EXPECT_FALSE (detector->getPitch().present);

    analyse (*detector, makeSine (110.0, 48000.0, 2048, 0.5f));
    const auto before = Snapshot::of (*detector);
    const auto differenceBefore = detector->getDifferenceFunction();
    EXPECT_FALSE (detector->advanceAnalysis (1023));
    EXPECT_FALSE (detector->isAnalysing());
    expectSameBits (Snapshot::of (*detector), before);
    EXPECT_EQ (detector->getDifferenceFunction(), differenceBefore);
}

TEST (PitchDetector, ResetTrackingKeepsThePublishedResult)
{
    auto detector = makeDetector (48000.0);
    analyse (*detector, makeSine (110.0, 48000.0, 2048, 0.5f));
    detector->updateTracking (150.0f);
    const auto published = detector->getPitch();
    const float confidence = detector->getConfidence();

    detector->resetTracking();
    EXPECT_EQ (detector->getHeldPitch(), 0.0f);
    EXPECT_EQ (detector->getCandidatePitch(), 0.0f);
    EXPECT_EQ (detector->getCandidateCount(), 0);
    EXPECT_TRUE (detector->getPitch().present);
    EXPECT_EQ (detector->getPitch().hz, published.hz);
    EXPECT_EQ (detector->getConfidence(), confidence);

    // The next estimate stands alone instead of being folded towards 110 Hz.
    analyse (*detector, makeSine (330.0, 48000.0, 2048, 0.5f));
    EXPECT_NEAR (detector->getHeldPitch(), 330.0f, 0.1f);
}

TEST (PitchDetector, PrepareClearsEverythingAndBuildsTheWindow)
{
    auto detector = makeDetector (44100.0);
    analyse (*detector, makeSine (110.0, 44100.0, 3000, 0.5f));
    detector->updateTracking (150.0f);
    detector->startAnalysis();
    detector->advanceAnalysis (10);

    detector->prepare (48000.0);
    EXPECT_EQ (detector->getSampleRate(), 48000.0);
    EXPECT_FALSE (detector->getPitch().present);
    EXPECT_EQ (detector->getConfidence(), 0.0f);
    EXPECT_FALSE (detector->isAnalysing());
    EXPECT_EQ (detector->getHeldPitch(), 0.0f);
    EXPECT_EQ (detector->getCandidatePitch(), 0.0f);
    EXPECT_EQ (detector->getCandidateCount(), 0);
    for (std::size_t n = 0; n < 2048; ++n)
    {
        ASSERT_EQ (detector->getFrame()[n], 0.0f);
        ASSERT_EQ (detector->getDifferenceFunction()[n], 0.0f);
    }

    // The ring is empty and written from its start again: one new sample is the newest of a silent frame.
    detector->pushSample (0.25f);
    detector->startAnalysis();
    for (std::size_t n = 0; n < 2047; ++n)
        ASSERT_EQ (detector->getFrame()[n], 0.0f) << n;
    EXPECT_EQ (detector->getFrame()[2047], 0.25f);

    // Symmetric Hann window, 0 at both ends, 1 in the middle.
    const auto& window = detector->getWindow();
    EXPECT_EQ (window[0], 0.0f);
    EXPECT_NEAR (window[2047], 0.0f, 1e-6f);
    EXPECT_NEAR (window[1023], 1.0f, 1e-5f);
    for (std::size_t n = 0; n < 1024; ++n)
        ASSERT_NEAR (window[n], window[2047 - n], 1e-5f) << n;
}

TEST (PitchDetector, NewDetectorIsQuiet)
{
    auto detector = std::make_unique<PitchDetector>();
    EXPECT_EQ (detector->getSampleRate(), 44100.0);
    EXPECT_FALSE (detector->isAnalysing());
    EXPECT_FALSE (detector->getPitch().present);
    EXPECT_EQ (detector->getConfidence(), 0.0f);
    EXPECT_EQ (detector->getWindow()[1023], 0.0f);
}
} // namespace
