// The host-facing processor: identity, parameters, programs, saved state and the frame of every audio block.
#pragma once

#include "dsp/AnalysisFrame.h"
#include "dsp/EnvelopeFollower.h"
#include "dsp/FeedbackStateMachine.h"
#include "dsp/FeedbackVoice.h"
#include "dsp/OnsetDetector.h"
#include "dsp/OptionalFrequency.h"
#include "dsp/PitchDetector.h"
#include "dsp/SteadinessTracker.h"
#include "plugin/Parameters.h"
#include "plugin/Telemetry.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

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

    // Read-only views for tools and tests on the audio thread's side (offline rendering, diagnostics).
    const dsp::FeedbackStateMachine& getStateMachine() const noexcept
    {
        return stateMachine;
    }

    const dsp::SteadinessTracker& getSteadinessTracker() const noexcept
    {
        return steadinessTracker;
    }

    const dsp::PitchDetector& getPitchDetector() const noexcept
    {
        return pitchDetector;
    }

    int getHopSamples() const noexcept
    {
        return hopSamples;
    }

    int getLagBudget() const noexcept
    {
        return lagBudget;
    }

private:
    // Everything one block decides before its samples are synthesised.
    struct BlockParameters
    {
        float feedbackAmount;
        float sensitivity;
        float attackSeconds;
        float releaseSeconds;
        int harmonicMode;
        float gateThreshold;
        float stability;
        float growl;
        float wander;
    };

    // The duck line of one block: a straight line from startGain towards endGain.
    struct DuckLine
    {
        float startGain;
        float endGain;
        float step;

        float at (int sampleIndex) const noexcept
        {
            return startGain + (endGain - startGain) * (static_cast<float> (sampleIndex) * step);
        }
    };

    void preparePipeline (double sampleRate);
    void schedulePitchAnalysis (double sampleRate, int maximumExpectedSamplesPerBlock);
    DuckLine runBlockSteps (const float* input, int numSamples, const BlockParameters& block) noexcept;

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

    dsp::EnvelopeFollower envelopeFollower;
    dsp::SteadinessTracker steadinessTracker;
    dsp::PitchDetector pitchDetector;
    dsp::OnsetDetector onsetDetector;
    dsp::FeedbackStateMachine stateMachine;
    dsp::FeedbackVoice voice;
    int hopSamples = 512;
    int lagBudget = 128;
    int hopCounter = 0;
    dsp::OptionalFrequency cachedPitch;
    float cachedConfidence = 0.0f;
    float fadingDuckCeiling = 1.0f; // the highest duck gain a fading or ended note's tone may still get

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixSmoother;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputGainSmoother;
    int currentProgram = 0;
    ParameterHandles parameterHandles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};
} // namespace feedback::plugin
