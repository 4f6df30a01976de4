// The processor's host-facing operations and the frame of every audio block.
#include "plugin/PluginProcessor.h"

#include "plugin/FactoryPrograms.h"
#include "plugin/OutputStage.h"
#include "ui/PluginEditor.h"

namespace feedback::plugin
{
namespace
{
    constexpr const char* stateType = "Tolvane";
    constexpr double rampSeconds = 0.02;

    template <typename ParameterType>
    ParameterType* findParameter (juce::AudioProcessorValueTreeState& state, const char* id)
    {
        auto* parameter = dynamic_cast<ParameterType*> (state.getParameter (id));
        jassert (parameter != nullptr);
        return parameter;
    }

    // A stored "nan" would pass through the parameter's range limits unchanged; such a parameter
    // returns to its default, as if its value were missing.
    void forgetValuesThatAreNotANumber (juce::ValueTree& state)
    {
        const juce::Identifier value{ "value" };
        for (auto child : state)
            if (child.hasProperty (value) && std::isnan (static_cast<double> (child[value])))
                child.removeProperty (value, nullptr);
    }
} // namespace

PluginProcessor::PluginProcessor() :
    juce::AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::mono(), true)
                              .withOutput ("Output", juce::AudioChannelSet::mono(), true)),
    parameterState (*this, nullptr, stateType, createParameterLayout()), parameterHandles (findParameterHandles())
{
}

PluginProcessor::~PluginProcessor() = default;

PluginProcessor::ParameterHandles PluginProcessor::findParameterHandles()
{
    using Float = juce::AudioParameterFloat;
    return {
        findParameter<Float> (parameterState, ParameterIds::feedbackAmount),
        findParameter<Float> (parameterState, ParameterIds::sensitivity),
        findParameter<Float> (parameterState, ParameterIds::attack),
        findParameter<Float> (parameterState, ParameterIds::release),
        findParameter<juce::AudioParameterChoice> (parameterState, ParameterIds::harmonicMode),
        findParameter<Float> (parameterState, ParameterIds::mix),
        findParameter<Float> (parameterState, ParameterIds::outputGain),
        findParameter<Float> (parameterState, ParameterIds::gateThreshold),
        findParameter<Float> (parameterState, ParameterIds::stability),
        findParameter<Float> (parameterState, ParameterIds::growl),
        findParameter<Float> (parameterState, ParameterIds::wander),
    };
}

const juce::String PluginProcessor::getName() const
{
    return "Tolvane";
}

void PluginProcessor::prepareToPlay (double sampleRate, int /*maximumExpectedSamplesPerBlock*/)
{
    const auto rampLength = static_cast<int> (sampleRate * rampSeconds);
    mixSmoother.reset (rampLength);
    outputGainSmoother.reset (rampLength);
    mixSmoother.setCurrentAndTargetValue (parameterHandles.mix->get());
    outputGainSmoother.setCurrentAndTargetValue (decibelsToGain (parameterHandles.outputGain->get()));
}

void PluginProcessor::releaseResources()
{
}

bool PluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // The analysis and the synthesis are built for one channel in and one out.
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::mono()
           && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::mono();
}

void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    // A buffer without channels is treated like an empty block.
    const int numSamples = buffer.getNumChannels() > 0 ? buffer.getNumSamples() : 0;

    const float mix = parameterHandles.mix->get();
    const float gain = decibelsToGain (parameterHandles.outputGain->get());

    mixSmoother.setTargetValue (mix);
    outputGainSmoother.setTargetValue (gain);

    float* samples = numSamples > 0 ? buffer.getWritePointer (0) : nullptr;
    for (int j = 0; j < numSamples; ++j)
    {
        const float dry = samples[j];
        const float wet = 0.0f;
        const float m = mixSmoother.getNextValue();
        const float g = outputGainSmoother.getNextValue();
        samples[j] = outputStage (dry, wet, m, g);
    }

    telemetry.pitch.store (0.0f, std::memory_order_relaxed);
    telemetry.confidence.store (0.0f, std::memory_order_relaxed);
    telemetry.state.store (0, std::memory_order_relaxed);
}

double PluginProcessor::getTailLengthSeconds() const
{
    return 2.0;
}

bool PluginProcessor::acceptsMidi() const
{
    return false;
}

bool PluginProcessor::producesMidi() const
{
    return false;
}

juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return new ui::PluginEditor (*this);
}

bool PluginProcessor::hasEditor() const
{
    return true;
}

int PluginProcessor::getNumPrograms()
{
    return static_cast<int> (factoryPrograms.size());
}

int PluginProcessor::getCurrentProgram()
{
    return currentProgram;
}

void PluginProcessor::setCurrentProgram (int index)
{
    if (static_cast<unsigned> (index) >= factoryPrograms.size())
        return;

    currentProgram = index;
    const auto& program = factoryPrograms[static_cast<size_t> (index)];

    for (size_t i = 0; i < parameterSpecs.size(); ++i)
    {
        const auto& spec = parameterSpecs[i];
        auto value = parameterState.getParameterAsValue (spec.id);
        if (spec.isChoice)
            value.setValue (juce::roundToInt (program.values[i]));
        else
            value.setValue (static_cast<double> (program.values[i]));
    }
}

const juce::String PluginProcessor::getProgramName (int index)
{
    if (static_cast<unsigned> (index) >= factoryPrograms.size())
        return {};
    return factoryPrograms[static_cast<size_t> (index)].name;
}

void PluginProcessor::changeProgramName (int, const juce::String&)
{
}

void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameterState.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (stateType))
        return;

    auto restored = juce::ValueTree::fromXml (*xml);
    forgetValuesThatAreNotANumber (restored);
    parameterState.replaceState (restored);
}
} // namespace feedback::plugin

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new feedback::plugin::PluginProcessor();
}
