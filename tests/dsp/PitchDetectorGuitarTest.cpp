// PitchDetector on realistic guitar notes, whose fundamental is often far weaker than its octave: sampled
// guitars rendered from the General MIDI sound font and a bridge-pickup string model. What is published
// must be as right as the detector's own YIN estimate on the same frames, the octave check must still
// raise an estimate that really lies an octave low, and its side-by-side Goertzel recurrences must give
// the bits of the plain ones.
#include "dsp/GuitarString.h"
#include "dsp/PitchDetector.h"
#include "dsp/PitchDetectorFixture.h"
#include "signals/BasicSignals.h"
#include "signals/SampledGuitar.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
using feedback::dsp::OctaveCheck;
using feedback::dsp::PitchDetector;
using namespace feedback::signals;
using namespace feedback::testing;

constexpr double rate = 48000.0;

// E2 (MIDI 40) to E5 (MIDI 76), every semitone.
std::vector<int> guitarRange()
{
    std::vector<int> notes;
    for (int note = 40; note <= 76; ++note)
        notes.push_back (note);
    return notes;
}

// A DI guitar's noise floor: hiss near -66 dBFS and 50 Hz mains hum with its odd harmonics near -60 dBFS.
void addNoiseFloor (std::vector<float>& samples)
{
    const auto count = static_cast<int> (samples.size());
    const auto hiss = makeNoise (count, 0.0009f, 11);
    std::vector<float> hum (samples.size(), 0.0f);
    for (const auto& [harmonic, amplitude] : { std::pair{ 1, 0.0007f }, { 3, 0.0005f }, { 5, 0.0003f } })
    {
        const auto partial = makeSine (50.0 * harmonic, rate, count, amplitude);
        for (std::size_t n = 0; n < samples.size(); ++n)
            hum[n] += partial[n];
    }
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] += hiss[n] + hum[n];
}

// The held notes of the bridge-pickup model, one after another with 0.3 s of silence before each.
RenderedNotes modelNotes()
{
    RenderedNotes result;
    result.sampleRate = rate;
    BridgePickupSettings settings;
    for (const int note : guitarRange())
    {
        result.samples.insert (result.samples.end(), static_cast<std::size_t> (0.3 * rate), 0.0f);
        const auto samples = makeBridgePickupNote (midiNoteFrequency (note), settings);
        const auto on = result.samples.size();
        result.samples.insert (result.samples.end(), samples.begin(), samples.end());
        result.notes.push_back ({ note, midiNoteFrequency (note), on, result.samples.size() });
    }
    return result;
}

struct Shares
{
    int analyses = 0;
    int publishedRight = 0; // published pitch within 50 cents of the note
    int yinRight = 0;       // the detector's own YIN estimate of the same frame within 50 cents

    double published() const
    {
        return 100.0 * publishedRight / std::max (analyses, 1);
    }
    double yin() const
    {
        return 100.0 * yinRight / std::max (analyses, 1);
    }
};

// Runs the detector as the processor does, an analysis every 11.6 ms, over the steady part of each note:
// frames that lie inside the held note after its first 100 ms, while the note is within 40 dB of its
// loudest frame. The tracking starts afresh with the first of them, so that what is measured is the
// octave check, not how the tracking settled during the attack.
Shares measureShares (const RenderedNotes& rendered)
{
    Shares shares;
    auto detector = std::make_unique<PitchDetector>();
    detector->prepare (rendered.sampleRate);
    const auto hop = static_cast<std::size_t> (rendered.sampleRate * 0.0116);
    const auto attack = static_cast<std::size_t> (rendered.sampleRate * 0.1);

    const auto frameEnergy = [&rendered] (std::size_t end)
    {
        double sum = 0.0;
        for (std::size_t n = end - PitchDetector::frameLength; n < end; ++n)
            sum += static_cast<double> (rendered.samples[n]) * rendered.samples[n];
        return sum;
    };

    std::size_t pushed = 0;
    for (const auto& note : rendered.notes)
    {
        const auto firstEnd = note.onSample + attack + PitchDetector::frameLength;
        const auto end = std::min (note.offSample, rendered.samples.size());
        double loudest = 0.0;
        for (auto frameEnd = firstEnd; frameEnd <= end; frameEnd += hop)
            loudest = std::max (loudest, frameEnergy (frameEnd));

        detector->resetTracking();
        for (auto frameEnd = firstEnd; frameEnd <= end && frameEnergy (frameEnd) >= 1e-4 * loudest; frameEnd += hop)
        {
            for (; pushed < frameEnd; ++pushed)
                detector->pushSample (rendered.samples[pushed]);
            detector->startAnalysis();
            EXPECT_TRUE (detector->advanceAnalysis (PitchDetector::lagCount));

            ++shares.analyses;
            if (detector->getPitch().present
                && std::abs (centsBetween (detector->getPitch().hz, note.frequencyHz)) < 50.0)
                ++shares.publishedRight;
            const float yin = detector->yinEstimate();
            if (yin > 0.0f && std::abs (centsBetween (yin, note.frequencyHz)) < 50.0)
                ++shares.yinRight;
        }
    }
    return shares;
}

struct Instrument
{
    const char* name;
    int program; // General MIDI program, or -1 for the bridge-pickup model
};

class PitchDetectorGuitar : public testing::TestWithParam<Instrument>
{
};

// The published pitch is as right as plain YIN: the octave check never lifts a weak fundamental whose
// note is plainly there in its odd harmonics.
TEST_P (PitchDetectorGuitar, PublishesTheNoteAsOftenAsYinFindsIt)
{
    const auto& instrument = GetParam();
    auto rendered = instrument.program >= 0 ? renderHeldNotes (instrument.program, guitarRange(), rate) : modelNotes();
    ASSERT_TRUE (rendered.error.empty()) << rendered.error;
    ASSERT_EQ (rendered.sampleRate, rate);
    addNoiseFloor (rendered.samples);

    const Shares shares = measureShares (rendered);
    std::printf ("  %-14s steady analyses %5d, published within 50 cents %5.1f %%, YIN %5.1f %%\n", instrument.name,
                 shares.analyses, shares.published(), shares.yin());

    // About 117 analyses per note; a note that rendered silent would show here.
    EXPECT_GT (shares.analyses, 37 * 60);
    EXPECT_GT (shares.yin(), 75.0) << "the material itself is hard to read";
    EXPECT_GE (shares.published(), shares.yin() - 2.0);
}

INSTANTIATE_TEST_SUITE_P (SampledAndModelled, PitchDetectorGuitar,
                          testing::Values (Instrument{ sampledGuitars[0].name, sampledGuitars[0].program },
                                           Instrument{ sampledGuitars[1].name, sampledGuitars[1].program },
                                           Instrument{ sampledGuitars[2].name, sampledGuitars[2].program },
                                           Instrument{ sampledGuitars[3].name, sampledGuitars[3].program },
                                           Instrument{ "BridgePickupModel", -1 }),
                          [] (const testing::TestParamInfo<Instrument>& p) { return std::string (p.param.name); });

// The model is the material it claims to be: after the attack, every note from E2 to E5 has its
// fundamental more than 25 dB under its second harmonic, and a strong third harmonic.
TEST (BridgePickupNote, FundamentalLiesMoreThan25DecibelsUnderTheOctave)
{
    for (const int note : guitarRange())
    {
        const double f0 = midiNoteFrequency (note);
        const auto samples = makeBridgePickupNote (f0);
        for (const double start : { 0.1, 0.7, 1.3 })
        {
            const auto begin = static_cast<std::size_t> (start * rate);
            const auto end = begin + PitchDetector::frameLength;
            const double fundamental = amplitudeAt (samples, f0, rate, begin, end);
            const double octave = amplitudeAt (samples, 2.0 * f0, rate, begin, end);
            const double third = amplitudeAt (samples, 3.0 * f0, rate, begin, end);
            EXPECT_LT (20.0 * std::log10 (fundamental / octave), -25.0) << "MIDI note " << note << " at " << start;
            EXPECT_GT (20.0 * std::log10 (third / octave), -6.0) << "MIDI note " << note << " at " << start;
        }
    }
}

// The held pitch lies octaves under what sounds (a note an octave up folds onto the held one): the check
// still raises it when the frame has nothing at the held pitch's odd harmonics, and keeps it when it has.
struct RaiseCase
{
    const char* name;
    double heldHz;
    double toneHz;
    std::vector<float> harmonics; // of toneHz
    bool noiseFloor;
    double expectedPublishedHz;
};

class PitchDetectorSubOctave : public testing::TestWithParam<RaiseCase>
{
};

TEST_P (PitchDetectorSubOctave, RaisesOnlyWhatHasNoOddHarmonics)
{
    const auto& c = GetParam();
    auto detector = makeDetector (rate);
    analyse (*detector, makeSine (c.heldHz, rate, 2048, 0.5f));
    auto tone = makeHarmonicTone (c.toneHz, rate, 4096, c.harmonics);
    if (c.noiseFloor)
        addNoiseFloor (tone);
    analyse (*detector, tone);

    ASSERT_TRUE (detector->getPitch().present);
    EXPECT_LT (std::abs (centsBetween (detector->getHeldPitch(), c.heldHz)), 10.0) << detector->getHeldPitch();
    EXPECT_LT (std::abs (centsBetween (detector->getPitch().hz, c.expectedPublishedHz)), 10.0)
        << detector->getPitch().hz;
}

INSTANTIATE_TEST_SUITE_P (
    Cases, PitchDetectorSubOctave,
    testing::Values (
        // A note an octave up with its full series: 330 and 550 Hz are empty, 220 Hz is published.
        RaiseCase{ "OctaveUpIsRaised", 110.0, 220.0, { 1.0f, 0.5f, 0.3f, 0.2f }, false, 220.0 },
        RaiseCase{ "OctaveUpIsRaisedOverHissAndHum", 110.0, 220.0, { 1.0f, 0.5f, 0.3f, 0.2f }, true, 220.0 },
        // Three octaves up, nothing but 880 Hz: every odd harmonic of 110, 220 and 440 Hz is empty.
        RaiseCase{ "ThirdOctaveIsRaised", 110.0, 880.0, { 1.0f }, false, 880.0 },
        // Two octaves up, its own fundamental weak but its third harmonic strong: raised to it, no further.
        RaiseCase{ "TwoOctavesUpWithWeakFundamental", 82.0, 328.0, { 0.02f, 1.0f, 0.6f }, true, 328.0 },
        // The held note itself, its fundamental at 0.1 % of the octave's power but its third harmonic
        // strong: the note is 82 Hz, not 164 Hz.
        RaiseCase{ "WeakFundamentalWithOddHarmonicsStays", 82.0, 82.0, { 0.03f, 1.0f, 0.8f, 0.5f, 0.3f }, true, 82.0 },
        RaiseCase{
            "WeakFundamentalWithOnlyTheFifthStays", 110.0, 110.0, { 0.05f, 1.0f, 0.0f, 0.5f, 0.2f }, true, 110.0 },
        // Odd harmonics at -30 dB (0.1 % of the octave's power) are not real energy: raised.
        RaiseCase{ "FaintOddHarmonicsAreNotEnough", 110.0, 110.0, { 0.05f, 1.0f, 0.03f, 0.5f, 0.03f }, false, 220.0 }),
    [] (const testing::TestParamInfo<RaiseCase>& p) { return std::string (p.param.name); });

// The model's E3 played while E2 is held: the estimate folds onto the held E2, and the published pitch
// is the E3 that sounds.
TEST (PitchDetectorSubOctave, ModelNoteAnOctaveAboveTheHeldOneIsPublished)
{
    const double e2 = midiNoteFrequency (40), e3 = midiNoteFrequency (52);
    auto detector = makeDetector (rate);
    auto held = makeBridgePickupNote (e2);
    analyse (*detector, std::vector<float> (held.begin(), held.begin() + 24000));
    ASSERT_LT (std::abs (centsBetween (detector->getPitch().hz, e2)), 10.0) << detector->getPitch().hz;

    auto upper = makeBridgePickupNote (e3);
    addNoiseFloor (upper);
    analyse (*detector, std::vector<float> (upper.begin(), upper.begin() + 24000));
    EXPECT_LT (std::abs (centsBetween (detector->getHeldPitch(), e2)), 10.0) << detector->getHeldPitch();
    EXPECT_LT (std::abs (centsBetween (detector->getPitch().hz, e3)), 10.0) << detector->getPitch().hz;
}

// The Goertzel recurrences of all lanes, side by side, give the bits of each recurrence run alone.
TEST (PitchDetectorGoertzel, SideBySideGivesThePlainBits)
{
    auto detector = makeDetector (rate);
    const std::vector<std::vector<float>> frames{ makeNoise (2048, 1.0f, 7), makeBridgePickupNote (82.41),
                                                  makeHarmonicTone (330.0, rate, 2048, { 1.0f, 0.5f, 0.25f }) };
    const auto& window = detector->getWindow();
    for (const auto& signal : frames)
    {
        std::array<float, PitchDetector::frameLength> frame{};
        std::copy_n (signal.begin(), frame.size(), frame.begin());

        // Every lane in use, over the whole range of frequencies the check asks for, and a few odd ones.
        std::array<float, OctaveCheck::goertzelLanes> coefficients{};
        const auto noise = makeNoise (OctaveCheck::goertzelLanes, 1.0f, 3);
        for (std::size_t k = 0; k < coefficients.size(); ++k)
            coefficients[k] =
                k < 4 ? 2.0f * std::cos (6.2831855f / 48000.0f * 61.0f * static_cast<float> (1 << k)) : 2.0f * noise[k];

        std::array<float, OctaveCheck::goertzelLanes> powers{};
        OctaveCheck::goertzelPowers (frame.data(), window.data(), coefficients.data(), powers.data());

        for (std::size_t k = 0; k < coefficients.size(); ++k)
        {
            const float c = coefficients[k];
            float s1 = 0.0f, s2 = 0.0f;
            for (std::size_t n = 0; n < PitchDetector::frameLength; ++n)
            {
                const float s = frame[n] * window[n] + c * s1 - s2;
                s2 = s1;
                s1 = s;
            }
            const float plain = s1 * s1 + s2 * s2 - c * s1 * s2;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (powers[k]), std::bit_cast<std::uint32_t> (plain)) << "lane " << k;
        }
    }
}
} // namespace
