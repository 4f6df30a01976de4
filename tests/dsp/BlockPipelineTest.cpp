// BlockPipeline on its own, without the plug-in around it: the order in which it hands out wet samples, the
// note it follows to Sustain, and what its snapshot says.
#include "dsp/BlockPipeline.h"
#include "signals/BasicSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using feedback::dsp::BlockParameters;
using feedback::dsp::BlockPipeline;
using feedback::dsp::FeedbackState;

// The parameters' defaults, the gate's -40 dB as a gain.
BlockParameters defaults()
{
    BlockParameters parameters;
    parameters.feedbackAmount = 0.5f;
    parameters.sensitivity = 0.6f;
    parameters.attackSeconds = 0.4f;
    parameters.releaseSeconds = 1.2f;
    parameters.gateThreshold = 0.01f;
    parameters.stability = 0.5f;
    parameters.growl = 0.35f;
    parameters.wander = 0.35f;
    return parameters;
}

std::vector<float> heldNote (double frequencyHz, double sampleRate, double seconds)
{
    feedback::signals::PluckSettings settings;
    settings.sampleRate = sampleRate;
    settings.seconds = seconds;
    settings.decaySeconds = 12.0;
    return feedback::signals::makePluck (frequencyHz, settings);
}

// Runs a whole signal in blocks, writing each wet sample over its input, as a host's in-place buffer would.
std::vector<float> runInPlace (BlockPipeline& pipeline, std::vector<float> signal, int blockSize)
{
    for (size_t start = 0; start < signal.size(); start += static_cast<size_t> (blockSize))
    {
        const int n = static_cast<int> (std::min (signal.size() - start, static_cast<size_t> (blockSize)));
        float* block = signal.data() + start;
        int expectedIndex = 0;
        pipeline.process (block, n, defaults(),
                          [&] (int index, float wet)
                          {
                              EXPECT_EQ (index, expectedIndex++);
                              block[index] = wet;
                          });
        EXPECT_EQ (expectedIndex, n);
    }
    return signal;
}

TEST (BlockPipeline, AHeldNoteFeedsBackAtItsPitch)
{
    auto pipeline = std::make_unique<BlockPipeline>();
    pipeline->prepare (48000.0, 256);
    const auto wet = runInPlace (*pipeline, heldNote (110.0, 48000.0, 5.0), 256);

    const auto decided = pipeline->snapshot();
    EXPECT_EQ (decided.state, FeedbackState::Sustain);
    EXPECT_FLOAT_EQ (decided.level, 0.5f);
    ASSERT_TRUE (decided.pitch.present);
    EXPECT_NEAR (decided.pitch.hz, 110.0f, 1.0f);
    ASSERT_TRUE (decided.lockedPitch.present);
    EXPECT_NEAR (decided.lockedPitch.hz, 110.0f, 1.0f);

    // The last second is the feedback tone singing (the gain control holds it near 0.35 x 1.5 x level).
    double sumOfSquares = 0.0;
    for (auto sample = wet.end() - 48000; sample != wet.end(); ++sample)
        sumOfSquares += double (*sample) * *sample;
    EXPECT_GT (std::sqrt (sumOfSquares / 48000.0), 0.1);
}

// An empty block still runs the block steps: a pitch analysis under way goes on, and publishes, in blocks
// that hold no samples.
TEST (BlockPipeline, AnEmptyBlockHandsOutNothingButStillDecides)
{
    auto pipeline = std::make_unique<BlockPipeline>();
    pipeline->prepare (48000.0, 64);
    const auto tone = feedback::signals::makeSine (110.0, 48000.0, 4800, 0.3f);
    std::size_t fed = 0;
    for (; fed + 64 <= tone.size(); fed += 64)
    {
        pipeline->process (tone.data() + fed, 64, defaults(), [] (int, float) {});
        if (fed >= 2048 && pipeline->getPitchDetector().isAnalysing())
            break;
    }
    ASSERT_TRUE (pipeline->getPitchDetector().isAnalysing());

    int calls = 0;
    for (int block = 0; block < 64 && pipeline->getPitchDetector().isAnalysing(); ++block)
        pipeline->process (nullptr, 0, defaults(), [&calls] (int, float) { ++calls; });
    EXPECT_EQ (calls, 0);
    EXPECT_FALSE (pipeline->getPitchDetector().isAnalysing());
    EXPECT_EQ (pipeline->snapshot().state, FeedbackState::Idle);
    ASSERT_TRUE (pipeline->snapshot().pitch.present);
    EXPECT_NEAR (pipeline->snapshot().pitch.hz, 110.0f, 1.0f);
}

// Samples that are not numbers, or far beyond full scale, reach neither the analysis nor the loop as such.
TEST (BlockPipeline, InputThatIsNotANumberIsSilence)
{
    auto clean = std::make_unique<BlockPipeline>();
    auto dirty = std::make_unique<BlockPipeline>();
    clean->prepare (48000.0, 128);
    dirty->prepare (48000.0, 128);

    auto note = heldNote (220.0, 48000.0, 3.0);
    auto spoilt = note;
    for (size_t i = 0; i < spoilt.size(); i += 997)
    {
        note[i] = 0.0f;
        spoilt[i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    }

    const auto expected = runInPlace (*clean, note, 128);
    const auto got = runInPlace (*dirty, spoilt, 128);
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ (got[i], expected[i]) << i;
    EXPECT_EQ (dirty->snapshot().state, clean->snapshot().state);
}
} // namespace
