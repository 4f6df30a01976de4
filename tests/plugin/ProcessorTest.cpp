// The processor's frame: output stage, mix and gain ramps, identity towards the host, odd buffers.
#include "ProcessorFixture.h"
#include "plugin/OutputStage.h"

#include <gtest/gtest.h>

#include <cmath>

namespace feedback::test
{
using plugin::PluginProcessor;

// One sample through the output stage. The gain is listed in decibels and turned into a factor by
// decibelsToGain before the call.
struct OutputStageCase
{
    float dry;
    float wet;
    float mix;
    float gainDb;
    float expected;
};

TEST (OutputStage, SoftLimitsTheMixedSample)
{
    // The expected value is 1.5 * tanh (x * 2/3), where x is (dry * (1 - mix) + wet * mix) * gain.
    // For dry 0.2, wet 0.4 and mix 0.5, x is 0.1 + 0.2 = 0.3. A gain of -18 dB is the factor
    // 10^(-18/20), written as 10^-0.9.
    const OutputStageCase cases[] = {
        { 0.3f, 0.0f, 0.0f, 0.0f, 0.29606f },
        { 1.0f, 0.0f, 0.0f, 0.0f, 0.87417f },
        { 3.0f, 0.0f, 0.0f, 0.0f, 1.44604f },
        { -1.0f, 0.0f, 0.0f, 0.0f, -0.87417f },
        { 0.0f, 0.3f, 1.0f, 0.0f, 0.29606f },
        { 0.2f, 0.4f, 0.5f, 0.0f, 1.5f * std::tanh (0.3f * 0.6666667f) },
        { 0.01f, 0.0f, 0.0f, -18.0f, 1.5f * std::tanh (0.01f * std::pow (10.0f, -0.9f) * 0.6666667f) },
        { 0.01f, 0.0f, 0.0f, 6.0f, 1.5f * std::tanh (0.01f * std::pow (10.0f, 0.3f) * 0.6666667f) },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (plugin::outputStage (c.dry, c.wet, c.mix, plugin::decibelsToGain (c.gainDb)), c.expected, 5e-6f)
            << "dry " << c.dry << " wet " << c.wet << " mix " << c.mix << " gain " << c.gainDb;
}

TEST (OutputStage, NeverExceedsOnePointFive)
{
    // The huge wet values drive tanh to 1 within float precision, so the limit itself can be
    // reached; the check therefore allows exactly 1.5.
    for (float wet : { -1.0e6f, -10.0f, 10.0f, 1.0e6f })
        for (float mix : { 0.0f, 0.5f, 1.0f })
            EXPECT_LE (std::abs (plugin::outputStage (5.0f, wet, mix, plugin::decibelsToGain (6.0f))), 1.5f);
}

// The mix heard at each sample, recovered from the output of a constant dry signal with no wet signal.
static std::vector<float> recoverMix (const std::vector<float>& output, float dry)
{
    // Undoes the output stage, which holds only at 0 dB gain, with a silent wet signal, a dry
    // level other than zero and outputs strictly inside 1.5. With dry 0.3 and mix 0.5 the output
    // is 1.5 * tanh (0.1); atanh gives back 0.1, divided by 0.2 is 0.5, and 1 - 0.5 is the mix.
    std::vector<float> mix;
    for (float y : output)
        mix.push_back (1.0f - std::atanh (y / 1.5f) / (dry * 0.6666667f));
    return mix;
}

TEST (ProcessorRamps, MixChangeIsAnEqualStepRampOf20Milliseconds)
{
    PluginProcessor processor;
    // Set before preparing, so that 0.5 is the settled starting point; the change after
    // prepareToPlay is the one that ramps.
    setParameter (processor, "mix", 0.5f);
    processor.prepareToPlay (44100.0, 1024);

    setParameter (processor, "mix", 1.0f);
    const auto mix = recoverMix (processSamples (processor, std::vector<float> (1024, 0.3f)), 0.3f);

    // 20 ms at 44.1 kHz are 882 samples, fewer than the 1024 of the block, so one block shows both
    // the ramp and the settled end.
    const float step = 0.5f / 882.0f;
    // The first sample is already one step along, so sample j has taken j + 1 steps.
    for (int j = 0; j < 881; ++j)
        ASSERT_NEAR (mix[size_t (j)], 0.5f + step * float (j + 1), 2e-4f) << "sample " << j;
    // The 882nd sample, index 881, is on target. At mix 1 the dry signal is gone, the output is 0
    // and the recovered mix comes out as 1.
    for (size_t j = 881; j < mix.size(); ++j)
        ASSERT_FLOAT_EQ (mix[j], 1.0f) << "sample " << j;
}

TEST (ProcessorRamps, SameTargetDoesNotRestartTheRamp)
{
    PluginProcessor processor;
    setParameter (processor, "mix", 0.0f);
    processor.prepareToPlay (48000.0, 512);
    setParameter (processor, "mix", 0.5f);

    // Both blocks see the same target of 0.5. Were the ramp restarted by the second block, it
    // would spread the remaining 0.25 over another 960 samples and end that block at 0.375.
    auto first = recoverMix (processSamples (processor, std::vector<float> (480, 0.3f)), 0.3f);
    auto second = recoverMix (processSamples (processor, std::vector<float> (480, 0.3f)), 0.3f);

    // 960 samples at 48 kHz: halfway after the first block, on target at the last sample of the second.
    EXPECT_NEAR (first.back(), 0.25f, 1e-3f);
    EXPECT_NEAR (second[0], 0.25f + 0.5f / 960.0f, 1e-3f);
    EXPECT_NEAR (second.back(), 0.5f, 1e-6f);
}

struct PrepareCase
{
    const char* id;
    float value;
    float expectedFirstSample;
};

TEST (ProcessorRamps, PrepareJumpsToTheCurrentValuesWithoutARamp)
{
    // The first row leaves a dry share of 1 - 0.8 = 0.2. The gain rows keep the default mix, hence
    // their factor of 0.5.
    const PrepareCase cases[] = {
        { "mix", 0.8f, 1.5f * std::tanh (0.3f * 0.2f * 0.6666667f) },
        { "output_gain", -18.0f, 1.5f * std::tanh (0.3f * 0.5f * std::pow (10.0f, -0.9f) * 0.6666667f) },
        { "output_gain", 6.0f, 1.5f * std::tanh (0.3f * 0.5f * std::pow (10.0f, 0.3f) * 0.6666667f) },
    };

    for (const auto& c : cases)
    {
        PluginProcessor processor;
        processor.prepareToPlay (44100.0, 64);
        // Running a block first gives the processor settled values to ramp from, so the second
        // preparation has something to jump over.
        processSamples (processor, std::vector<float> (64, 0.3f));
        setParameter (processor, c.id, c.value);
        processor.prepareToPlay (44100.0, 64);

        const auto output = processSamples (processor, std::vector<float> (64, 0.3f));
        // The block of 64 samples is much shorter than the 882-sample ramp, so a ramp would show
        // at the first sample and still be under way at the last.
        EXPECT_NEAR (output.front(), c.expectedFirstSample, 1e-6f) << c.id;
        EXPECT_NEAR (output.back(), c.expectedFirstSample, 1e-6f) << c.id;
    }
}

TEST (Processor, ReportsItsIdentity)
{
    PluginProcessor processor;
    EXPECT_EQ (processor.getName(), "Tolvane");
    EXPECT_EQ (processor.getTailLengthSeconds(), 2.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
}

TEST (Processor, AcceptsOnlyMonoInAndMonoOut)
{
    PluginProcessor processor;
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    // The inputs come first in each layout, then the outputs.
    EXPECT_TRUE (processor.checkBusesLayoutSupported ({ { mono }, { mono } }));
    EXPECT_FALSE (processor.checkBusesLayoutSupported ({ { stereo }, { stereo } }));
    EXPECT_FALSE (processor.checkBusesLayoutSupported ({ { mono }, { stereo } }));
    EXPECT_FALSE (processor.checkBusesLayoutSupported ({ { stereo }, { mono } }));
    EXPECT_FALSE (processor.checkBusesLayoutSupported ({ { juce::AudioChannelSet::disabled() }, { mono } }));
}

TEST (Processor, EmptyBlocksAndBuffersWithoutChannelsAreHarmless)
{
    PluginProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    // A value other than 0, so that the state published by the empty block can be told from one
    // left alone.
    processor.telemetry.state.store (3);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> empty (1, 0);
    processor.processBlock (empty, midi);
    EXPECT_EQ (processor.telemetry.state.load(), 0) << "an empty block still publishes telemetry";

    juce::AudioBuffer<float> noChannels (0, 64);
    processor.processBlock (noChannels, midi);

    // The ramps did not advance: the next block still starts from the prepared mix.
    const auto output = processSamples (processor, { 0.3f });
    EXPECT_NEAR (output[0], 1.5f * std::tanh (0.3f * 0.5f * 0.6666667f), 1e-6f);
}

TEST (Processor, TelemetryStartsAtZeroAndSurvivesPrepare)
{
    PluginProcessor processor;
    EXPECT_EQ (processor.telemetry.pitch.load(), 0.0f);
    EXPECT_EQ (processor.telemetry.confidence.load(), 0.0f);
    EXPECT_EQ (processor.telemetry.state.load(), 0);

    // Stands for a reading published earlier; preparing again must not reset it.
    processor.telemetry.confidence.store (0.25f);
    processor.prepareToPlay (44100.0, 128);
    EXPECT_EQ (processor.telemetry.confidence.load(), 0.25f);
}
} // namespace feedback::test
