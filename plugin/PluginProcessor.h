// The host-facing processor: identity, parameters, programs, saved state, and the frame of every audio block
// around the block pipeline: parameter reads, the mix and gain ramps, the output stage and the telemetry.
#pragma once

#include "dsp/BlockPipeline.h"
#include "plugin/Parameters.h"
#include "plugin/Telemetry.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace feedback::plugin
{
class PluginProcessor : public juce::AudioProcessor
{
public:
    PluginProcessor();
    ~PluginProcessor() override;

    const juce::String getName() const override;

    // Message thread, never during processBlock; does not allocate.
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Audio thread: no allocation, locks or waits.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    Telemetry telemetry;
    juce::AudioProcessorValueTreeState parameterState;

    // The block pipeline, read-only, for tools and tests on the audio thread's side (offline rendering,
    // diagnostics).
    const dsp::BlockPipeline& getPipeline() const noexcept
    {
        return pipeline;
    }

private:
    struct ParameterHandles
    {
        juce::AudioParameterFloat* feedbackAmount;
        juce::AudioParameterFloat* sensitivity;
        juce::AudioParameterFloat* attack;
        juce::AudioParameterFloat* release;
        juce::AudioParameterChoice* harmonicMode;
        juce::AudioParameterFloat* mix;
        juce::AudioParameterFloat* outputGain;
        juce::AudioParameterFloat* gateThreshold;
        juce::AudioParameterFloat* stability;
        juce::AudioParameterFloat* growl;
        juce::AudioParameterFloat* wander;
    };

    ParameterHandles findParameterHandles();

    dsp::BlockPipeline pipeline;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixSmoother;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputGainSmoother;
    int currentProgram = 0;
    ParameterHandles parameterHandles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};
} // namespace feedback::plugin
