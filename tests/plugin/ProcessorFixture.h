// Small helpers shared by the processor tests: a prepared processor and typed parameter access.
#pragma once

#include "plugin/PluginProcessor.h"

#include <vector>

namespace feedback::test
{
inline void setParameter (plugin::PluginProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameterState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float getParameter (plugin::PluginProcessor& processor, const char* id)
{
    return processor.parameterState.getRawParameterValue (id)->load();
}

inline std::vector<float> allParameterValues (plugin::PluginProcessor& processor)
{
    std::vector<float> values;
    for (const auto& spec : plugin::parameterSpecs)
        values.push_back (getParameter (processor, spec.id));
    return values;
}

// Runs one block of the given samples through the processor and returns what it wrote.
inline std::vector<float> processSamples (plugin::PluginProcessor& processor, std::vector<float> samples)
{
    juce::AudioBuffer<float> buffer (1, static_cast<int> (samples.size()));
    buffer.copyFrom (0, 0, samples.data(), static_cast<int> (samples.size()));
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}
} // namespace feedback::test
