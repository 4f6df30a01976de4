// The processor's host-facing operations and the frame of every audio block around the block pipeline.
#include "plugin/PluginProcessor.h"

#include "dsp/SupportedSampleRate.h"
#include "plugin/FactoryPrograms.h"
#include "plugin/OutputStage.h"
#include "plugin/SavedStateChecks.h"
#include "plugin/SavedStateReader.h"
#include "plugin/SavedStateValues.h"
#include "ui/PluginEditor.h"

#include <algorithm>
#include <cstdint>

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

    using dsp::isFinite;

    float silenceIfNotFinite (float sample) noexcept
    {
        return isFinite (sample) ? sample : 0.0f;
    }

    // A host may hand a parameter a normalised value that is not a number, and JUCE's parameter keeps it as
    // given; the block and the ramps' start then use the parameter's default, so no NaN reaches the ramps, the
    // machine or the loop.
    float finiteOrDefault (const juce::AudioParameterFloat& parameter) noexcept
    {
        const float value = parameter.get();
        const juce::AudioProcessorParameter& base = parameter; // the default is public only there
        return isFinite (value) ? value : parameter.convertFrom0to1 (base.getDefaultValue());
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

void PluginProcessor::prepareToPlay (double requestedSampleRate, int maximumExpectedSamplesPerBlock)
{
    const double sampleRate = dsp::supportedSampleRate (requestedSampleRate);
    pipeline.prepare (sampleRate, maximumExpectedSamplesPerBlock);

    const auto rampLength = static_cast<int> (sampleRate * rampSeconds);
    mixSmoother.reset (rampLength);
    outputGainSmoother.reset (rampLength);
    mixSmoother.setCurrentAndTargetValue (finiteOrDefault (*parameterHandles.mix));
    outputGainSmoother.setCurrentAndTargetValue (decibelsToGain (finiteOrDefault (*parameterHandles.outputGain)));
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

    float* samples = numSamples > 0 ? buffer.getWritePointer (0) : nullptr;

    // A NaN or infinity from the host is silence on the dry path too, not only for the pipeline.
    for (int j = 0; j < numSamples; ++j)
        samples[j] = silenceIfNotFinite (samples[j]);

    const auto& p = parameterHandles;
    const float mix = finiteOrDefault (*p.mix);
    const float gain = decibelsToGain (finiteOrDefault (*p.outputGain));
    const dsp::BlockParameters block{
        finiteOrDefault (*p.feedbackAmount), finiteOrDefault (*p.sensitivity),
        finiteOrDefault (*p.attack),         finiteOrDefault (*p.release),
        p.harmonicMode->getIndex(),          decibelsToGain (finiteOrDefault (*p.gateThreshold)),
        finiteOrDefault (*p.stability),      finiteOrDefault (*p.growl),
        finiteOrDefault (*p.wander)
    };

    mixSmoother.setTargetValue (mix);
    outputGainSmoother.setTargetValue (gain);

    // The ramps advance with the samples; each output sample replaces its dry sample.
    pipeline.process (samples, numSamples, block,
                      [this, samples] (int j, float wet) noexcept
                      {
                          const float m = mixSmoother.getNextValue();
                          const float g = outputGainSmoother.getNextValue();
                          samples[j] = outputStage (samples[j], wet, m, g);
                      });

    const auto decided = pipeline.snapshot();
    telemetry.pitch.store (decided.pitch.present ? decided.pitch.hz : 0.0f, std::memory_order_relaxed);
    telemetry.confidence.store (decided.confidence, std::memory_order_relaxed);
    telemetry.state.store (static_cast<std::int32_t> (decided.state), std::memory_order_relaxed);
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

    // Each parameter is set itself, so that the host hears of it. Writing JUCE's state tree instead would change
    // nothing while the tree still holds this program's value from before the knobs moved: JUCE brings it up
    // to date only on a timer or when saving.
    for (size_t i = 0; i < parameterSpecs.size(); ++i)
    {
        auto* parameter = parameterState.getParameter (parameterSpecs[i].id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (program.values[i]));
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
    // Every parameter's value is written, whatever the tree held since the last restore: a saved project says
    // how it sounded.
    auto state = parameterState.copyState();
    writeCurrentValues (state, parameterState);
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto restored = readSavedState (data, sizeInBytes, stateType);
    if (!restored.isValid())
        return;

    forgetValuesThatAreNotANumber (restored, parameterState);
    parameterState.replaceState (restored);
}
} // namespace feedback::plugin
