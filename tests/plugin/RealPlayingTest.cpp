// The processor on playing as it comes from a DI guitar: a noise floor between notes, mutes, re-plucks.
// Digital silence between notes keeps the duck closed and hides what these tests look for.
#include "PipelineFixture.h"
#include "signals/RealisticSignals.h"
#include "signals/ToneMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
    using dsp::FeedbackState;
    using feedback::signals::DiPhrase;
    using plugin::PluginProcessor;

    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    constexpr double a3 = 220.0, c4 = 261.63;

    const char* const modeNames[] = { "Natural", "Fundamental", "Octave", "Upper Harmonic" };

    void setMode (PluginProcessor& processor, int mode)
    {
        setParameter (processor, "harmonic_mode", static_cast<float> (mode));
    }

    float peakOf (const std::vector<float>& signal, double fromSeconds, double toSeconds)
    {
        return feedback::signals::peakBetween (signal, rate, fromSeconds, toSeconds);
    }

    double blockSeconds (int block)
    {
        return block * blockSize / rate;
    }
} // namespace

// A held A3 feeds back, the player mutes, three seconds of the DI's own floor, then a new note. The first
// 60 ms of that note must not carry the old note's loop back at full level: no louder than the same phrase
// played over digital silence (there the duck stays closed until the note).
TEST (RealPlaying, PhraseAfterATailOverANoiseFloorStartsWithoutABurst)
{
    const auto phrase = [] (bool withFloor)
    {
        DiPhrase p (rate, 9.5);
        p.pluck (0.5, a3, 6.0, 0.4f, 20.0).damp (5.0).pluck (8.0, c4, 1.5, 0.4f, 20.0, 2);
        if (withFloor)
            p.addFloor();
        return p.signal();
    };
    const auto overFloor = phrase (true);
    const auto overSilence = phrase (false);

    for (int mode = 0; mode < 4; ++mode)
    {
        PluginProcessor quiet, noisy;
        for (auto* processor : { &quiet, &noisy })
        {
            setMode (*processor, mode);
            processor->prepareToPlay (rate, blockSize);
        }
        const auto silentRendering = render (quiet, overSilence, blockSize);
        const auto noisyRendering = render (noisy, overFloor, blockSize);
        const auto expected = peakOf (silentRendering.output, 8.0, 8.06);
        ASSERT_TRUE (noisyRendering.reached (FeedbackState::Sustain)) << modeNames[mode];
        ASSERT_GT (expected, 0.0f);
        EXPECT_EQ (noisyRendering.blocks[size_t (7.9 * rate / blockSize)].state, FeedbackState::Idle)
            << modeNames[mode];

        const auto heard = peakOf (noisyRendering.output, 8.0, 8.06);
        EXPECT_LE (heard, 1.1f * expected) << modeNames[mode] << ": a burst of the old note at the new one";
    }
}

// Once the feedback fades after a mute, its tail only falls: through Decay, into Idle and the free ring,
// also when the floor reopens the duck a second after the mute. In every harmonic mode (mix 1), and through
// every factory program (each at its own mix).
TEST (RealPlaying, TailAfterAMuteNeverRisesAgain)
{
    DiPhrase p (rate, 10.0);
    p.pluck (0.5, a3, 6.5, 0.4f, 20.0).damp (6.5).addFloor(); // a note left to ring: quiet at the mute
    const auto& input = p.signal();

    const auto largestRiseAfterMute = [&input] (PluginProcessor& processor, const std::string& name)
    {
        processor.prepareToPlay (rate, blockSize);
        const auto rendering = render (processor, input, blockSize);
        EXPECT_TRUE (rendering.reached (FeedbackState::Sustain)) << name;

        const int decay = rendering.firstBlockIn (FeedbackState::Decay, size_t (6.5 * rate / blockSize));
        EXPECT_GE (decay, 0) << name;
        const auto wet = feedback::signals::heardWet (rendering.output, input, getParameter (processor, "mix"));
        return feedback::signals::largestRiseDb (wet, rate, blockSeconds (std::max (decay, 0)));
    };

    for (int mode = 0; mode < 4; ++mode)
    {
        PluginProcessor processor;
        setMode (processor, mode);
        setParameter (processor, "mix", 1.0f);
        EXPECT_LE (largestRiseAfterMute (processor, modeNames[mode]), 1.0) << modeNames[mode];
    }

    for (int program = 0; program < 5; ++program)
    {
        PluginProcessor processor;
        processor.setCurrentProgram (program);
        const auto name = processor.getProgramName (program).toStdString();
        EXPECT_LE (largestRiseAfterMute (processor, name), 1.0) << name;
    }
}

// A held A3 feeds back; the player moves to A4 (outside the lock range), which re-arms from Decay with the
// faded level kept; a re-pick while Armed sends the machine back to Tracking, and the player goes on picking
// A4 unsteadily. The kept level must release with the release time, not drone on at the old lock.
TEST (RealPlaying, LevelHeldInTrackingReleasesWithTheReleaseTime)
{
    constexpr double a4 = 440.0;
    const auto phraseUntil = [] (double rePickSeconds)
    {
        DiPhrase p (rate, rePickSeconds > 0.0 ? rePickSeconds + 4.5 : 12.0);
        p.pluck (0.5, a3, 5.0, 0.4f, 12.0).damp (5.5, 0.003).pluck (5.5, a4, 6.5, 0.2f, 12.0, 2);
        if (rePickSeconds > 0.0)
        {
            p.damp (rePickSeconds, 0.003);
            for (int i = 0; i < 16; ++i) // dug in and re-picked every quarter second, never left to settle
                p.pluck (rePickSeconds + 0.25 * i, a4, 0.25, 0.5f, 0.6, static_cast<std::uint32_t> (3 + i));
        }
        return p.addFloor().signal();
    };

    // Where the move to A4 arms again, from a first pass without the re-picks.
    PluginProcessor probe;
    probe.prepareToPlay (rate, blockSize);
    const auto probeRendering = render (probe, phraseUntil (0.0), blockSize);
    const int decay = probeRendering.firstBlockIn (FeedbackState::Decay, size_t (5.5 * rate / blockSize));
    ASSERT_GE (decay, 0);
    const int rearmed = probeRendering.firstBlockIn (FeedbackState::Armed, size_t (decay));
    ASSERT_GE (rearmed, 0) << "the move to A4 arms again from Decay";

    PluginProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    const double rePick = blockSeconds (rearmed + 2);
    const auto rendering = render (processor, phraseUntil (rePick), blockSize);
    const int tracking = rendering.firstBlockIn (FeedbackState::Tracking, size_t (rearmed));
    ASSERT_GE (tracking, 0) << "the re-pick while Armed goes back to Tracking";
    ASSERT_LE (tracking, rearmed + 6);
    const float keptLevel = rendering.blocks[size_t (tracking)].level;
    ASSERT_GT (keptLevel, 0.05f) << "the level kept from Decay";

    // As long as the player keeps it in Tracking, the level falls with the release time (1.2 s).
    int last = tracking;
    while (size_t (last + 1) < rendering.blocks.size()
           && rendering.blocks[size_t (last + 1)].state == FeedbackState::Tracking)
        ++last;
    const double heldSeconds = blockSeconds (last - tracking);
    ASSERT_GE (heldSeconds, 0.4) << "the re-picks keep the machine in Tracking";
    const auto expected = keptLevel * static_cast<float> (std::exp (-heldSeconds / 1.2));
    EXPECT_NEAR (rendering.blocks[size_t (last)].level, expected, 0.1f * expected);
}
} // namespace feedback::test
