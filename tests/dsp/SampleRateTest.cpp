// Whatever rate the host runs at, the analysis hears the guitar as it does at 44.1 or 48 kHz: the low strings
// keep their pitch at 88.2 to 192 kHz, an absurd rate from a host runs at the nearest supported one, and blocks
// too short to hold one analysis sample keep a fading tone ducked.
#include "PipelineRun.h"
#include "dsp/AnalysisDecimator.h"
#include "dsp/SupportedSampleRate.h"
#include "signals/RealisticSignals.h"
#include "signals/SampledGuitar.h"
#include "signals/ToneMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace
{
using feedback::dsp::AnalysisDecimator;
using feedback::dsp::FeedbackState;
using namespace feedback::signals;
using namespace feedback::testing;

// A string plucked at startSeconds and held to the end of the phrase, at a steady pitch, over the default DI
// floor; fundamentalWeight below 1 for a low string whose pickup hardly hears its fundamental.
std::vector<float> heldStringOverFloor (double frequencyHz, double rate, double startSeconds, double phraseSeconds,
                                        double fundamentalWeight = 1.0)
{
    StringNoteSettings settings;
    settings.sampleRate = rate;
    settings.seconds = phraseSeconds - startSeconds;
    settings.fundamentalWeight = fundamentalWeight;
    DiPhrase phrase (rate, phraseSeconds);
    phrase
        .add (startSeconds, makeBendingString (
                                frequencyHz, [] (double) { return 0.0; }, settings))
        .addFloor();
    return phrase.signal();
}

TEST (AnalysisDecimator, FactorBringsTheRateTo50KilohertzOrBelow)
{
    const std::pair<double, int> cases[] = { { 8000.0, 1 },   { 44100.0, 1 },  { 48000.0, 1 },  { 50000.0, 1 },
                                             { 64000.0, 2 },  { 88200.0, 2 },  { 96000.0, 2 },  { 144000.0, 3 },
                                             { 176400.0, 4 }, { 192000.0, 4 }, { 384000.0, 8 }, { 705600.0, 15 },
                                             { 768000.0, 16 } };
    for (const auto& [rate, factor] : cases)
    {
        AnalysisDecimator decimator;
        decimator.prepare (rate);
        EXPECT_EQ (decimator.getFactor(), factor) << rate;
        EXPECT_DOUBLE_EQ (decimator.getAnalysisRate(), rate / factor) << rate;
    }
}

// The level of a sine after decimation, in dB against its own, once the filter has settled.
double passedDb (double rate, double frequencyHz)
{
    AnalysisDecimator decimator;
    decimator.prepare (rate);
    const auto sine = makeSine (frequencyHz, rate, static_cast<int> (rate), 1.0f);
    double sum = 0.0;
    int count = 0;
    for (std::size_t n = 0; n < sine.size(); ++n)
    {
        float out = 0.0f;
        if (decimator.push (sine[n], out) && n > sine.size() / 2)
        {
            sum += static_cast<double> (out) * out;
            ++count;
        }
    }
    return 10.0 * std::log10 (2.0 * sum / count);
}

// The pitch and level range is passed as it is; what would fold down onto it is far below.
TEST (AnalysisDecimator, PassesTheGuitarAndRejectsWhatWouldFoldOntoIt)
{
    for (const double rate : { 88200.0, 96000.0, 176400.0, 192000.0, 768000.0 })
    {
        for (const double hz : { 82.4, 1000.0, 5000.0 })
            EXPECT_NEAR (passedDb (rate, hz), 0.0, 0.05) << hz << " Hz at " << rate;

        AnalysisDecimator decimator;
        decimator.prepare (rate);
        const double analysisRate = decimator.getAnalysisRate();
        // Folds onto 5 kHz and onto 440 Hz at the analysis rate.
        EXPECT_LT (passedDb (rate, analysisRate - 5000.0), -50.0) << rate;
        EXPECT_LT (passedDb (rate, analysisRate + 440.0), -60.0) << rate;
    }
}

TEST (AnalysisDecimator, AtAFactorOfOneEverySamplePassesUnchanged)
{
    AnalysisDecimator decimator;
    decimator.prepare (48000.0);
    const auto noise = makeNoise (1000, 1.0f);
    for (const float sample : noise)
    {
        float out = -2.0f;
        ASSERT_TRUE (decimator.push (sample, out));
        ASSERT_EQ (out, sample);
    }
}

// A rate from a confused host runs at the nearest supported one; no rate at all at 44.1 kHz.
TEST (SupportedSampleRate, RatesOutsideTheRangeRunAtTheNearestLimit)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> cases[] = { { 1.0e12, 768000.0 },  { inf, 768000.0 },  { 800000.0, 768000.0 },
                                                { 1000.0, 8000.0 },    { 1.0e-3, 8000.0 }, { 0.0, 44100.0 },
                                                { -48000.0, 44100.0 }, { nan, 44100.0 },   { -inf, 44100.0 },
                                                { 96000.0, 96000.0 },  { 8000.0, 8000.0 }, { 768000.0, 768000.0 } };
    for (const auto& [requested, expected] : cases)
        EXPECT_EQ (feedback::dsp::supportedSampleRate (requested), expected) << requested;
}

// Prepared with 10^12 Hz, the counters of the onset detector and the state machine would overflow; at the
// nearest limit a held note feeds back as at any other rate.
TEST (SupportedSampleRate, AHugeRateRunsAsTheHighestSupportedOne)
{
    const auto signal = heldStringOverFloor (220.0, 768000.0, 0.2, 2.5);

    auto pipeline = std::make_unique<feedback::dsp::BlockPipeline>();
    pipeline->prepare (1.0e12, 2048);
    EXPECT_EQ (pipeline->getDecimator().getFactor(), 16);
    EXPECT_EQ (pipeline->getStateMachine().getSamplesSinceSpike(), 480000); // ten seconds at 48 kHz

    for (std::size_t start = 0; start < signal.size(); start += 2048)
        pipeline->process (signal.data() + start,
                           static_cast<int> (std::min<std::size_t> (2048, signal.size() - start)),
                           naturalSustainParameters(), [] (int, float) {});
    EXPECT_EQ (pipeline->snapshot().state, FeedbackState::Sustain);
    ASSERT_TRUE (pipeline->snapshot().lockedPitch.present);
    EXPECT_NEAR (pipeline->snapshot().lockedPitch.hz, 220.0f, 2.0f);
}

// Held open-string notes, with a full and with a weak fundamental, over a DI floor: the share of blocks in the
// steady part of the note whose published pitch lies within 50 cents of the note.
double shareWithin50Cents (double frequencyHz, double fundamentalWeight, double rate)
{
    const auto run = runPipeline (heldStringOverFloor (frequencyHz, rate, 0.5, 3.5, fundamentalWeight), rate, 128);
    int steady = 0, right = 0;
    for (const auto& block : run.blocks)
    {
        if (block.endSeconds < 1.0)
            continue; // the pluck and the first analyses
        ++steady;
        const auto& pitch = block.snapshot.pitch;
        if (pitch.present && std::abs (1200.0 * std::log2 (pitch.hz / frequencyHz)) < 50.0)
            ++right;
    }
    return static_cast<double> (right) / steady;
}

TEST (SampleRates, LowStringsKeepTheirPitchAtEveryRate)
{
    const double rates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    const std::pair<const char*, double> notes[] = { { "E2", 82.41 }, { "A2", 110.0 },  { "D3", 146.83 },
                                                     { "G3", 196.0 }, { "B3", 246.94 }, { "E4", 329.63 } };

    std::printf ("  published within 50 cents (full / weak fundamental)\n  note ");
    for (const double rate : rates)
        std::printf ("  %6.1f kHz  ", rate / 1000.0);
    std::printf ("\n");
    for (const auto& [name, hz] : notes)
    {
        std::printf ("  %-4s", name);
        for (const double rate : rates)
        {
            const double full = shareWithin50Cents (hz, 1.0, rate);
            const double weak = shareWithin50Cents (hz, 0.15, rate);
            std::printf ("  %5.1f / %5.1f", 100.0 * full, 100.0 * weak);
            EXPECT_GE (full, 0.95) << name << " at " << rate;
            EXPECT_GE (weak, 0.95) << name << " (weak fundamental) at " << rate;
        }
        std::printf ("\n");
    }
}

// Sampled electric guitars (General MIDI, rendered by fluidsynth at the host's rate) over a DI floor: the low
// strings' published pitch at 88.2 and 96 kHz, the rates fluidsynth renders above 48 kHz.
TEST (SampleRates, SampledGuitarsKeepTheirPitchAtHighRates)
{
    const std::vector<int> openStrings{ 40, 45, 50, 55, 59, 64 };
    for (const double rate : { 88200.0, 96000.0 })
    {
        for (const auto& guitar : { sampledGuitars[0], sampledGuitars[1] })
        {
            const auto rendered = renderHeldNotes (guitar.program, openStrings, rate, 2.0, 0.5);
            ASSERT_TRUE (rendered.error.empty()) << rendered.error;
            ASSERT_EQ (rendered.sampleRate, rate);

            auto signal = rendered.samples;
            const auto floor = makeNoiseFloor (static_cast<int> (signal.size()), rate);
            for (std::size_t n = 0; n < signal.size(); ++n)
                signal[n] += floor[n];
            const auto run = runPipeline (signal, rate, 256);

            for (const auto& note : rendered.notes)
            {
                const double from = static_cast<double> (note.onSample) / rate + 0.3;
                const double to = static_cast<double> (note.offSample) / rate;
                int steady = 0, right = 0;
                for (const auto& block : run.blocks)
                {
                    if (block.endSeconds < from || block.endSeconds > to)
                        continue;
                    ++steady;
                    const auto& pitch = block.snapshot.pitch;
                    right += pitch.present && std::abs (1200.0 * std::log2 (pitch.hz / note.frequencyHz)) < 50.0;
                }
                EXPECT_GE (right, steady * 9 / 10)
                    << guitar.name << " MIDI " << note.midiNote << " at " << rate << ": " << right << " of " << steady;
            }
        }
    }
}

// The decisions keep their timing in seconds at every rate: a held note arms and reaches Sustain when it does
// at 48 kHz, to within a block.
TEST (SampleRates, AHeldNoteFeedsBackOnTheSameTimeline)
{
    const auto timeline = [] (double rate)
    {
        const auto run =
            runPipeline (heldStringOverFloor (110.0, rate, 0.5, 3.5), rate, static_cast<int> (rate * 0.004));
        return std::pair{ run.firstTimeIn (FeedbackState::Armed), run.firstTimeIn (FeedbackState::Sustain) };
    };

    const auto [armedAt48k, sustainAt48k] = timeline (48000.0);
    ASSERT_TRUE (armedAt48k && sustainAt48k);
    for (const double rate : { 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        const auto [armed, sustain] = timeline (rate);
        ASSERT_TRUE (armed && sustain) << rate;
        EXPECT_NEAR (*armed, *armedAt48k, 0.0081) << rate;
        EXPECT_NEAR (*sustain, *sustainAt48k, 0.0081) << rate;
    }
}

// A whole signal in blocks of one sample, keeping every wet sample and the state after it.
struct OneSampleBlocks
{
    std::vector<float> wet;
    std::vector<FeedbackState> states;

    OneSampleBlocks (const std::vector<float>& signal, double rate) : wet (signal.size()), states (signal.size())
    {
        auto pipeline = std::make_unique<feedback::dsp::BlockPipeline>();
        pipeline->prepare (rate, 1);
        for (std::size_t n = 0; n < signal.size(); ++n)
        {
            pipeline->process (&signal[n], 1, naturalSustainParameters(), [&] (int, float w) { wet[n] = w; });
            states[n] = pipeline->snapshot().state;
        }
    }
};

// Blocks of one sample at 96 and 192 kHz: only every second or fourth holds a sample at the analysis rate, and
// the others hold the duck gain of the last one. A note left to ring until it has nearly died into the hiss,
// then muted, closes the input gate only briefly: the hiss opens it again while the tone still fades, and the
// onset detector's duck rises again. The tone after the mute must only fall, in the blocks that hold the duck
// as in those that move it.
TEST (SampleRates, AFadingToneStaysDuckedInBlocksOfOneSample)
{
    // Muted late in the note: a little earlier and the gate stays shut until the tone has ended, a little later
    // and the mute does not close it. At 192 kHz the decimator leaves less of the hiss, so the note rings a
    // little longer.
    const std::pair<double, double> ratesAndMutes[] = { { 96000.0, 4.25 }, { 192000.0, 4.65 } };
    for (const auto& [rate, muteSeconds] : ratesAndMutes)
    {
        DiPhrase phrase (rate, muteSeconds + 1.0);
        phrase.pluck (0.5, 220.0, muteSeconds + 1.0, 0.4f, 8.0).damp (muteSeconds).addFloor();
        const OneSampleBlocks run (phrase.signal(), rate);

        const auto mute = phrase.sampleAt (muteSeconds);
        ASSERT_EQ (run.states[mute], FeedbackState::Sustain) << rate;
        const auto decay = static_cast<std::size_t> (
            std::find (run.states.begin() + static_cast<std::ptrdiff_t> (mute), run.states.end(), FeedbackState::Decay)
            - run.states.begin());
        ASSERT_LT (decay, phrase.sampleAt (muteSeconds + 0.3)) << rate << ": the mute closes the gate";

        // With the gate closed all along, the fast release would have ended the tone in about half a second.
        const double decaySeconds = static_cast<double> (decay) / rate;
        ASSERT_EQ (run.states[phrase.sampleAt (decaySeconds + 0.6)], FeedbackState::Decay)
            << rate << ": the gate opens again while the tone fades";
        ASSERT_TRUE (std::all_of (run.states.begin() + static_cast<std::ptrdiff_t> (decay), run.states.end(),
                                  [] (FeedbackState s)
                                  { return s == FeedbackState::Decay || s == FeedbackState::Idle; }))
            << rate << ": nothing feeds back again after the mute";

        EXPECT_LE (largestRiseDb (run.wet, rate, decaySeconds), 1.0) << rate;
    }
}
} // namespace
