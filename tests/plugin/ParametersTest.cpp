// The eleven parameters as hosts and the page see them: order, names, ranges, normalisation, snapping, text.
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

namespace feedback::test
{
using plugin::PluginProcessor;

// One row of the parameter list a host receives. The row's place in the array counts too, because
// row i is compared with the parameter at index i.
struct ListedParameter
{
    const char* id;
    const char* name;
    const char* label;
    // In the parameter's own units, so attack's 0.4 means seconds and not a share of the range.
    float defaultValue;
};

TEST (Parameters, HostListsElevenInTableOrder)
{
    const ListedParameter expected[] = {
        { "feedback_amount", "Feedback Amount", "", 0.5f },
        { "sensitivity", "Sensitivity", "", 0.6f },
        { "attack", "Attack", "s", 0.4f },
        { "release", "Release", "s", 1.2f },
        { "harmonic_mode", "Harmonic Mode", "", 0.0f },
        { "mix", "Mix", "", 0.5f },
        { "output_gain", "Output Gain", "dB", 0.0f },
        { "gate_threshold", "Gate Threshold", "dB", -40.0f },
        { "stability", "Stability", "", 0.5f },
        { "growl", "Growl", "", 0.35f },
        { "wander", "Wander", "", 0.35f },
    };

    PluginProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 11);

    for (int i = 0; i < 11; ++i)
    {
        const auto& e = expected[i];
        // The list hands out base-class pointers, and the conversion from 0..1 needs a
        // RangedAudioParameter. The assertion below ends the test before a failed cast could be
        // dereferenced.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), e.id);
        EXPECT_EQ (parameter->getName (100), e.name);
        EXPECT_EQ (parameter->getLabel(), e.label);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_FALSE (parameter->isOrientationInverted());
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);
        // getDefaultValue is normalised to 0..1, so it is converted back before the comparison.
        // The check after it reads the live value, since a new processor must also start at its
        // defaults.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), e.defaultValue) << e.id;
        EXPECT_FLOAT_EQ (getParameter (processor, e.id), e.defaultValue) << e.id;
    }
}

struct NormalisationCase
{
    const char* id;
    float value;
    float normalised;
};

TEST (Parameters, NormaliseWithTheirSkew)
{
    // Attack runs from 0.05 to 8, so a linear range would put 0.4 at 0.35 / 7.95 = 0.044; the
    // expected 0.28673 holds only with the skew. Harmonic mode counts from 0 to 3, so index 1 lies
    // at one third.
    const NormalisationCase cases[] = {
        { "attack", 0.4f, 0.28673f },       { "release", 1.2f, 0.51817f },          { "output_gain", 0.0f, 0.75f },
        { "gate_threshold", -40.0f, 0.5f }, { "harmonic_mode", 1.0f, 1.0f / 3.0f }, { "mix", 0.25f, 0.25f },
    };

    PluginProcessor processor;
    for (const auto& c : cases)
        EXPECT_NEAR (processor.parameterState.getParameter (c.id)->convertTo0to1 (c.value), c.normalised, 5e-6f)
            << c.id;
}

struct SetCase
{
    const char* id;
    // A position in 0..1 in the first test that uses this struct, but a value in the parameter's
    // own units in the snapping test.
    float normalised;
    float expectedValue;
};

TEST (Parameters, NormalisedValuesMapToSnappedValues)
{
    // Half way along attack's skewed range is 1.46, far below the linear midpoint of 4.025.
    const SetCase cases[] = {
        { "attack", 0.5f, 1.46f },
        { "release", 0.5f, 1.10f },
        { "harmonic_mode", 0.0f, 0.0f },
        { "harmonic_mode", 1.0f / 3.0f, 1.0f },
        { "harmonic_mode", 2.0f / 3.0f, 2.0f },
        { "harmonic_mode", 1.0f, 3.0f },
        { "output_gain", 1.0f, 6.0f },
        { "gate_threshold", 0.0f, -60.0f },
    };

    for (const auto& c : cases)
    {
        PluginProcessor processor;
        processor.parameterState.getParameter (c.id)->setValueNotifyingHost (c.normalised);
        EXPECT_NEAR (getParameter (processor, c.id), c.expectedValue, 1e-5f) << c.id << " at " << c.normalised;
    }
}

TEST (Parameters, ValuesSnapToStepsAndStayInRange)
{
    // Values go to the nearest step: -47.74 is 0.24 from -47.5 and 0.26 from -48, so it becomes
    // -47.5. Values outside the range stop at its ends.
    const SetCase cases[] = {
        // Here the third field is the value set in the parameter's own units.
        { "gate_threshold", -47.7f, -47.5f },
        { "gate_threshold", -47.74f, -47.5f },
        { "output_gain", -3.04f, -3.0f },
        { "output_gain", 40.0f, 6.0f },
        { "mix", -1.0f, 0.0f },
        { "attack", 100.0f, 8.0f },
        { "attack", 0.0f, 0.05f },
        { "sensitivity", 0.123f, 0.12f },
    };

    for (const auto& c : cases)
    {
        PluginProcessor processor;
        setParameter (processor, c.id, c.normalised);
        EXPECT_NEAR (getParameter (processor, c.id), c.expectedValue, 1e-5f) << c.id << " set to " << c.normalised;
    }
}

struct TextCase
{
    const char* id;
    float value;
    const char* text;
};

TEST (Parameters, PrintWithTheirStepsDecimalPlaces)
{
    const TextCase cases[] = {
        { "mix", 0.5f, "0.50" },
        { "output_gain", -3.0f, "-3.0" },
        { "harmonic_mode", 2.0f, "Octave" },
        { "gate_threshold", -40.0f, "-40.0" },
        { "attack", 1.46f, "1.46" },
        { "harmonic_mode", 3.0f, "Upper Harmonic" },
    };

    PluginProcessor processor;
    for (const auto& c : cases)
    {
        auto* parameter = processor.parameterState.getParameter (c.id);
        // getText takes a normalised value, hence the conversion. The 100 is a maximum text
        // length, long enough that no expected text is cut.
        EXPECT_EQ (parameter->getText (parameter->convertTo0to1 (c.value), 100), c.text) << c.id;
    }

    auto* mode = processor.parameterState.getParameter ("harmonic_mode");
    // The way back from text also gives a normalised value: Fundamental is index 1 of 0..3, so one
    // third.
    EXPECT_FLOAT_EQ (mode->getValueForText ("Fundamental"), 1.0f / 3.0f);
    auto* gain = processor.parameterState.getParameter ("output_gain");
    EXPECT_FLOAT_EQ (gain->convertFrom0to1 (gain->getValueForText ("-3")), -3.0f);
}
} // namespace feedback::test
