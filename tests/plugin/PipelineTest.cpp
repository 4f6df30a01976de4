// The block pipeline inside the processor: analysis scheduling, telemetry and the feedback it produces.
#include "PipelineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace feedback::test
{
using dsp::FeedbackState;
using plugin::PluginProcessor;

struct ScheduleCase
{
    double sampleRate;
    int maximumBlockSize;
    int hopSamples;
    int lagBudget;
};

TEST (PitchSchedule, HopAndLagBudgetFollowRateAndBlockSize)
{
    const ScheduleCase cases[] = {
        { 44100.0, 32, 511, 69 },
        { 44100.0, 64, 511, 147 },
        { 44100.0, 128, 511, 342 },
        { 44100.0, 256, 511, 1024 },
        { 44100.0, 512, 511, 1024 },
        { 48000.0, 8, 556, 16 },
        { 48000.0, 64, 556, 128 },
        { 48000.0, 128, 556, 256 },
        { 48000.0, 256, 556, 512 },
        { 48000.0, 512, 556, 1024 },
        { 48000.0, 1024, 556, 1024 },
        { 48000.0, 8192, 556, 1024 },
        // Above 50 kHz the hop counts samples at the analysis rate: the host's rate divided by 2 or 4.
        { 96000.0, 8, 556, 16 },
        { 96000.0, 16, 556, 16 },
        { 96000.0, 0, 556, 16 },
        { 88200.0, 128, 511, 147 },
        { 192000.0, 128, 556, 61 },
        { 176400.0, 2048, 511, 1024 },
    };

    for (const auto& c : cases)
    {
        PluginProcessor processor;
        processor.prepareToPlay (c.sampleRate, c.maximumBlockSize);
        EXPECT_EQ (processor.getPipeline().getHopSamples(), c.hopSamples)
            << c.sampleRate << " / " << c.maximumBlockSize;
        EXPECT_EQ (processor.getPipeline().getLagBudget(), c.lagBudget) << c.sampleRate << " / " << c.maximumBlockSize;
    }
}

// JUCE's VST3 wrapper can prepare with a rate and block size of 0 when a host activates the plug-in before
// setting up processing; nothing a host passes may turn into undefined arithmetic. The next real preparation
// then behaves exactly as on a fresh processor.
TEST (PitchSchedule, RatesAndBlockSizesNoHostShouldSendGiveSafeValues)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, int> cases[] = {
        { 0.0, 0 },
        { 0.0, 512 },
        { -44100.0, 512 },
        { nan, 512 },
        { inf, 512 },
        { -inf, 64 },
        { 48000.0, -1 },
        { 48000.0, std::numeric_limits<int>::min() },
        // Rates no real host runs at: ten seconds of 10^12 Hz would not fit any counter.
        { 1.0e12, 512 },
        { 1.0e300, 64 },
        { 1.0, 512 },
    };

    const auto note = heldNote (196.0, 48000.0, 1.0);
    PluginProcessor reference;
    reference.prepareToPlay (48000.0, 512);
    const auto expected = render (reference, note, 512).output;

    for (const auto& [sampleRate, blockSize] : cases)
    {
        SCOPED_TRACE (::testing::Message() << sampleRate << " Hz, " << blockSize << " samples");
        PluginProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);
        EXPECT_GE (processor.getPipeline().getHopSamples(), 1);
        EXPECT_GE (processor.getPipeline().getLagBudget(), 16);
        EXPECT_LE (processor.getPipeline().getLagBudget(), 1024);
        const auto output = processSamples (processor, { note.begin(), note.begin() + 512 });
        EXPECT_TRUE (std::all_of (output.begin(), output.end(), [] (float x) { return std::abs (x) <= 1.5f; }));

        // Without a block in between: the voice's random generators run on across preparations.
        PluginProcessor reprepared;
        reprepared.prepareToPlay (sampleRate, blockSize);
        reprepared.prepareToPlay (48000.0, 512);
        EXPECT_EQ (reprepared.getPipeline().getHopSamples(), 556);
        EXPECT_EQ (reprepared.getPipeline().getLagBudget(), 1024);
        EXPECT_EQ (render (reprepared, note, 512).output, expected);
    }
}

// An analysis is spread over the blocks that surely pass between two points of the hop grid: at 48 kHz in
// blocks of 512, under one hop each, every analysis ends in the block it started in and publishes there.
TEST (PitchSchedule, With512SampleBlocksAt48kHzEachAnalysisEndsInItsBlock)
{
    PluginProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const auto tone = feedback::signals::makeSine (220.0, 48000.0, 512 * 12, 0.4f);

    for (int block = 0; block < 12; ++block)
    {
        processSamples (processor, { tone.begin() + block * 512, tone.begin() + (block + 1) * 512 });
        EXPECT_FALSE (processor.getPipeline().getPitchDetector().isAnalysing()) << "block " << block;
    }
    EXPECT_NEAR (processor.telemetry.pitch.load(), 220.0f, 1.0f);
}

// Blocks smaller than the prepared maximum: an analysis starts in the block where a point of the hop grid
// passes (every hop of samples at the analysis rate, from the stream's start), whatever the blocks' size, and
// reads the frame that ended on that point.
struct SmallBlockCase
{
    double sampleRate;
    int preparedBlockSize;
    int blockSize;
    std::vector<int> expectedStarts; // block indices where an analysis starts
};

TEST (PitchSchedule, SmallerBlocksThanPreparedStartAnalysesOnTheHopGrid)
{
    const SmallBlockCase cases[] = {
        { 48000.0, 512, 100, { 5, 11, 16, 22, 27 } },  // hop 556: grid points at samples 555, 1111, 1667...
        { 48000.0, 512, 37, { 15, 30, 45, 60, 75 } },  // 555 / 37 = 15, 1111 / 37 = 30.03...
        { 96000.0, 512, 256, { 4, 8, 13, 17, 21 } },   // 128 samples a block at 48 kHz
        { 192000.0, 512, 256, { 8, 17, 26, 34, 43 } }, // 64 samples a block at 48 kHz
        { 44100.0, 2048, 200, { 2, 5, 7, 10, 12 } },   // hop 511; each analysis ends in its first block
    };

    for (const auto& c : cases)
    {
        PluginProcessor processor;
        processor.prepareToPlay (c.sampleRate, c.preparedBlockSize);
        // A start snapshots the ring: the newest sample of the analysed frame changes with every start.
        std::vector<int> starts;
        for (int block = 0; block <= c.expectedStarts.back(); ++block)
        {
            const auto hiss = feedback::signals::makeNoise (c.blockSize, 0.001f, std::uint32_t (block + 1));
            const float newestBefore = processor.getPipeline().getPitchDetector().getFrame().back();
            processSamples (processor, hiss);
            if (processor.getPipeline().getPitchDetector().getFrame().back() != newestBefore)
                starts.push_back (block);
        }
        EXPECT_EQ (starts, c.expectedStarts) << c.sampleRate << " Hz, blocks of " << c.blockSize;
    }
}

TEST (Telemetry, KeepsConfidenceWhilePitchIsAbsent)
{
    PluginProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    auto signal = feedback::signals::makeNoise (48000, 0.3f);
    const auto rendering = render (processor, signal, 512);

    bool sawAbsentPitchWithConfidence = false;
    for (const auto& block : rendering.blocks)
        if (block.pitch == 0.0f && block.confidence > 0.0f)
            sawAbsentPitchWithConfidence = true;
    EXPECT_TRUE (sawAbsentPitchWithConfidence);
}

TEST (Feedback, HeldNoteSwellsIntoSustainAtItsPitchAndFadesWhenMuted)
{
    constexpr double rate = 48000.0;
    PluginProcessor processor;
    setParameter (processor, "mix", 1.0f);
    processor.prepareToPlay (rate, 256);

    auto signal = heldNote (110.0, rate, 4.0);
    appendSilence (signal, rate, 4.0);
    const auto rendering = render (processor, signal, 256);

    const int sustainBlock = rendering.firstBlockIn (FeedbackState::Sustain);
    ASSERT_GE (sustainBlock, 0) << "a held steady note reaches Sustain";
    EXPECT_LT (sustainBlock * 256 / rate, 3.0);
    EXPECT_TRUE (rendering.reached (FeedbackState::Armed));
    EXPECT_TRUE (rendering.reached (FeedbackState::Rising));
    EXPECT_NEAR (rendering.blocks[size_t (sustainBlock)].pitch, 110.0f, 1.0f);

    const int muteBlock = static_cast<int> (4.0 * rate / 256);
    const int decayBlock = rendering.firstBlockIn (FeedbackState::Decay, size_t (muteBlock - 4));
    ASSERT_GE (decayBlock, 0) << "muting leads to Decay";
    const int idleBlock = rendering.firstBlockIn (FeedbackState::Idle, size_t (decayBlock));
    ASSERT_GE (idleBlock, 0) << "and then to Idle";
    EXPECT_LT ((idleBlock - muteBlock) * 256 / rate, 3.0);

    for (float sample : rendering.output)
        ASSERT_TRUE (std::isfinite (sample) && std::abs (sample) < 1.5f);
}

struct ModeCase
{
    const char* mode;
    double noteHz;
    double strongestHz; // where the feedback tone should put its strongest partial
};

TEST (Feedback, StrongestPartialFollowsTheHarmonicMode)
{
    constexpr double rate = 48000.0;
    // Partials below 250 Hz fold up by octaves: Natural at 110 Hz puts three of its four at 440 Hz.
    const ModeCase cases[] = {
        { "Natural", 110.0, 440.0 },
        { "Fundamental", 220.0, 440.0 },
        { "Fundamental", 330.0, 330.0 },
        { "Octave", 330.0, 660.0 },
    };

    for (const auto& c : cases)
    {
        PluginProcessor processor;
        auto* mode = processor.parameterState.getParameter ("harmonic_mode");
        mode->setValueNotifyingHost (mode->getValueForText (c.mode));
        setParameter (processor, "mix", 1.0f);
        setParameter (processor, "attack", 0.1f);
        processor.prepareToPlay (rate, 256);

        // The wet signal alone: process the note, then subtract what the dry path alone would give.
        const auto note = heldNote (c.noteHz, rate, 4.0);
        const auto rendering = render (processor, note, 256);
        ASSERT_TRUE (rendering.reached (FeedbackState::Sustain)) << c.mode;

        const size_t begin = rendering.output.size() - size_t (rate);
        double strongestAmplitude = 0.0;
        double strongestHz = 0.0;
        for (int k = 1; k <= 4; ++k)
        {
            const double amplitude = feedback::signals::amplitudeAt (rendering.output, c.noteHz * k, rate, begin);
            if (amplitude > strongestAmplitude)
            {
                strongestAmplitude = amplitude;
                strongestHz = c.noteHz * k;
            }
        }
        EXPECT_EQ (strongestHz, c.strongestHz) << c.mode;
    }
}

TEST (Feedback, NewNoteDuringDecayArmsAgain)
{
    constexpr double rate = 44100.0;
    PluginProcessor processor;
    processor.prepareToPlay (rate, 128);

    // A mute, then a note far outside the lock range (a major tenth up) while the feedback still fades. (A note
    // exactly a twelfth or an octave up is heard as a partial of the ringing one.)
    auto signal = heldNote (110.0, rate, 3.0);
    appendSilence (signal, rate, 0.2);
    append (signal, heldNote (275.0, rate, 3.0));
    const auto rendering = render (processor, signal, 128);

    const int firstSustain = rendering.firstBlockIn (FeedbackState::Sustain);
    ASSERT_GE (firstSustain, 0);
    const int decay = rendering.firstBlockIn (FeedbackState::Decay, size_t (firstSustain));
    ASSERT_GE (decay, 0);
    const int rearmed = rendering.firstBlockIn (FeedbackState::Armed, size_t (decay));
    ASSERT_GE (rearmed, 0) << "the second note arms the machine again";
    const int idle = rendering.firstBlockIn (FeedbackState::Idle, size_t (decay));
    EXPECT_TRUE (idle < 0 || idle > rearmed) << "straight from Decay, without passing through Idle";
    EXPECT_EQ (processor.getPipeline().getStateMachine().getNoteCount(), 2);
    EXPECT_NEAR (processor.telemetry.pitch.load(), 275.0f, 2.0f);
    EXPECT_EQ (processor.getPipeline().getStateMachine().getState(), FeedbackState::Sustain);
}

// While the machine is Idle every analysis stands alone: a new note after a rest is read as itself, not
// folded towards the note before the rest.
struct NoteAfterRestCase
{
    double sampleRate;
    int blockSize;
    double firstHz;
    double secondHz;
};

TEST (Feedback, NoteAfterARestIsReadWithoutMemoryOfTheLastOne)
{
    const NoteAfterRestCase cases[] = {
        { 48000.0, 256, 220.0, 110.0 },
        { 44100.0, 512, 196.0, 98.0 },
    };

    for (const auto& c : cases)
    {
        PluginProcessor processor;
        processor.prepareToPlay (c.sampleRate, c.blockSize);

        auto signal = heldNote (c.firstHz, c.sampleRate, 1.5);
        const auto restStart = signal.size();
        append (signal, feedback::signals::makeNoise (int (3.0 * c.sampleRate), 0.0003f)); // hiss at -70 dBFS
        const auto secondStart = signal.size();
        append (signal, heldNote (c.secondHz, c.sampleRate, 1.0));
        const auto rendering = render (processor, signal, c.blockSize);

        const int idle = rendering.firstBlockIn (FeedbackState::Idle, restStart / size_t (c.blockSize));
        ASSERT_GE (idle, 0) << c.firstHz;
        ASSERT_LT (size_t (idle), secondStart / size_t (c.blockSize)) << "Idle before the second note";
        EXPECT_NEAR (rendering.blocks.back().pitch, c.secondHz, 1.0) << c.firstHz << " then " << c.secondHz;
    }
}

// Growl and wander reach the voice before it sets up the block: a change is heard in the very block that
// brings it. Wander acts only through the block set-up, so a late hand-over would leave that block unchanged.
TEST (Feedback, ParameterChangeIsHeardInTheBlockThatBringsIt)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    const float wanderChanges[][2] = { { 0.0f, 1.0f }, { 1.0f, 0.0f }, { 0.3f, 0.6f } };

    for (const auto& change : wanderChanges)
    {
        PluginProcessor changed, unchanged;
        for (auto* processor : { &changed, &unchanged })
        {
            setParameter (*processor, "wander", change[0]);
            setParameter (*processor, "attack", 0.1f);
            processor->prepareToPlay (rate, blockSize);
        }

        const auto note = heldNote (110.0, rate, 3.0);
        std::vector<float> lead (note.begin(), note.begin() + 400 * blockSize);
        render (changed, lead, blockSize);
        render (unchanged, lead, blockSize);
        ASSERT_EQ (changed.getPipeline().getStateMachine().getState(), FeedbackState::Sustain);

        setParameter (changed, "wander", change[1]);
        const std::vector<float> block (note.begin() + 400 * blockSize, note.begin() + 401 * blockSize);
        EXPECT_NE (processSamples (changed, block), processSamples (unchanged, block))
            << "wander " << change[0] << " -> " << change[1];
    }
}
} // namespace feedback::test
