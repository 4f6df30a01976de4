// Samples a host should never send (NaN, infinities, absurd levels) must not spoil the rest of the session.
#include "PipelineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace feedback::test
{
using dsp::FeedbackState;
using plugin::PluginProcessor;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    struct BadInputCase
    {
        const char* name;
        float values[3]; // repeated over the bad block
    };

    std::vector<float> badBlock (const BadInputCase& c)
    {
        std::vector<float> block (blockSize);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = c.values[i % 3];
        return block;
    }

    double secondsToSustain (const Rendering& rendering, size_t fromBlock)
    {
        const int block = rendering.firstBlockIn (FeedbackState::Sustain, fromBlock);
        return block < 0 ? -1.0 : static_cast<double> (size_t (block) - fromBlock) * blockSize / rate;
    }
} // namespace

TEST (BadInput, NonFiniteSamplesLeaveTheDryPathAsSilence)
{
    PluginProcessor processor;
    setParameter (processor, "mix", 0.0f);
    processor.prepareToPlay (rate, blockSize);

    const auto output = processSamples (processor, { 0.3f, nan, inf, -inf, -nan, 0.3f });
    const std::vector<float> expected{ 0.29606f, 0.0f, 0.0f, 0.0f, 0.0f, 0.29606f };
    ASSERT_EQ (output.size(), expected.size());
    for (size_t i = 0; i < output.size(); ++i)
        EXPECT_NEAR (output[i], expected[i], 1e-5f) << "sample " << i;
}

// A host that hands a parameter a normalised value that is not a number: JUCE's parameter keeps it, and the
// block uses the parameter's default instead, whichever parameter it is.
TEST (BadInput, ParameterValueThatIsNotANumberLeavesTheSoundIntact)
{
    const auto note = heldNote (110.0, rate, 1.5);
    for (const auto& spec : plugin::parameterSpecs)
    {
        SCOPED_TRACE (spec.id);
        PluginProcessor processor;
        setParameter (processor, "mix", 1.0f);
        processor.prepareToPlay (rate, blockSize);
        processor.parameterState.getParameter (spec.id)->setValueNotifyingHost (nan);

        const auto rendering = render (processor, note, blockSize);
        for (size_t i = 0; i < rendering.output.size(); ++i)
            ASSERT_TRUE (std::abs (rendering.output[i]) <= 1.5f) << "sample " << i << " is " << rendering.output[i];
        EXPECT_TRUE (rendering.reached (FeedbackState::Armed)) << "the note is still judged as before";
    }
}

// The same from before prepareToPlay: the ramps start from the parameter's default, not from NaN, so the
// output is exactly what the processor gives with that parameter at its default.
TEST (BadInput, ParameterValueThatIsNotANumberBeforePrepareIsReadAsItsDefault)
{
    const auto note = heldNote (110.0, rate, 0.5);
    PluginProcessor reference;
    reference.prepareToPlay (rate, blockSize);
    const auto expected = render (reference, note, blockSize).output;

    for (const auto& spec : plugin::parameterSpecs)
    {
        SCOPED_TRACE (spec.id);
        PluginProcessor processor;
        processor.parameterState.getParameter (spec.id)->setValueNotifyingHost (nan);
        processor.prepareToPlay (rate, blockSize);

        const auto output = render (processor, note, blockSize).output;
        const auto notFinite =
            std::count_if (output.begin(), output.end(), [] (float x) { return !std::isfinite (x); });
        EXPECT_EQ (notFinite, 0);
        EXPECT_EQ (output, expected);
    }
}

// A bad block in the middle of a held note, then a long silence, then the same note again: the output stays
// finite and bounded throughout, the machine goes back to Idle, and the second note swells into Sustain as
// quickly as the first one did.
TEST (BadInput, BadBlockInAHeldNoteDoesNotPoisonTheSession)
{
    const BadInputCase cases[] = {
        { "NaN", { nan, nan, nan } },
        { "+inf", { inf, inf, inf } },
        { "-inf", { -inf, -inf, -inf } },
        { "mixed", { nan, inf, -inf } },
        { "huge finite", { 1e30f, -3e38f, 1e30f } },
        { "NaN between samples", { 0.2f, nan, -0.2f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PluginProcessor processor;
        processor.prepareToPlay (rate, blockSize);

        auto signal = heldNote (110.0, rate, 4.0);
        const size_t badStart = size_t (2.5 * rate / blockSize) * blockSize;
        const auto bad = badBlock (c);
        std::copy (bad.begin(), bad.end(), signal.begin() + std::ptrdiff_t (badStart));
        appendSilence (signal, rate, 5.0);
        const size_t secondNoteBlock = signal.size() / blockSize;
        append (signal, heldNote (110.0, rate, 4.0));

        const auto rendering = render (processor, signal, blockSize);

        for (size_t i = 0; i < rendering.output.size(); ++i)
            ASSERT_TRUE (std::isfinite (rendering.output[i]) && std::abs (rendering.output[i]) <= 1.5f)
                << "sample " << i << " is " << rendering.output[i];

        EXPECT_EQ (rendering.blocks[secondNoteBlock - 1].state, FeedbackState::Idle) << "back in Idle after silence";

        const double firstNote = secondsToSustain (rendering, 0);
        const double secondNote = secondsToSustain (rendering, secondNoteBlock);
        ASSERT_GT (firstNote, 0.0);
        ASSERT_GT (secondNote, 0.0) << "the note after the bad block reaches Sustain";
        EXPECT_NEAR (secondNote, firstNote, 0.1);
        EXPECT_NEAR (processor.telemetry.pitch.load(), 110.0f, 1.0f);

        // The steadiness sums still describe the window they summarise.
        const auto& tracker = processor.getPipeline().getSteadinessTracker();
        const double windowSum = std::accumulate (tracker.window.begin(), tracker.window.end(), 0.0);
        EXPECT_NEAR (tracker.runningSum, windowSum, 1e-3 * windowSum + 1e-3);
    }
}
} // namespace feedback::test
