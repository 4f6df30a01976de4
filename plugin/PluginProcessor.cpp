// The processor's host-facing operations and the frame of every audio block.
#include "plugin/PluginProcessor.h"

#include "plugin/FactoryPrograms.h"
#include "plugin/OutputStage.h"
#include "ui/PluginEditor.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string_view>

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

    // A bit test rather than std::isfinite: it stays correct where the compiler assumes finite maths.
    bool isFinite (float value) noexcept
    {
        return (std::bit_cast<std::uint32_t> (value) & 0x7f800000u) != 0x7f800000u;
    }

    float silenceIfNotFinite (float sample) noexcept
    {
        return isFinite (sample) ? sample : 0.0f;
    }

    // A host may hand a parameter a normalised value that is not a number, and JUCE's parameter keeps it as
    // given; the block then uses the parameter's default, so no NaN reaches the ramps, the machine or the loop.
    float finiteOrDefault (float value, std::size_t parameterIndex) noexcept
    {
        return isFinite (value) ? value : parameterSpecs[parameterIndex].defaultValue;
    }

    // What the analysis and the loop see of a finite sample: anything beyond +30 dB over full scale is
    // limited, so squares and filter states stay far from overflow. The dry path keeps the sample as it is.
    constexpr float inputLimit = 32.0f;

    float limitedInput (float sample) noexcept
    {
        return std::clamp (sample, -inputLimit, inputLimit);
    }

    // Strict UTF-8 up to the first zero or the end: every sequence complete, continuation bytes where they
    // belong, no overlong forms, surrogates or code points past U+10FFFF.
    bool isUtf8 (const unsigned char* text, int length)
    {
        for (int i = 0; i < length;)
        {
            const unsigned lead = text[i];
            if (lead == 0)
                return true;
            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            int extra = 0;
            unsigned smallest = 0;
            if (lead >= 0xc2 && lead <= 0xdf)
                extra = 1, smallest = 0x80;
            else if (lead >= 0xe0 && lead <= 0xef)
                extra = 2, smallest = 0x800;
            else if (lead >= 0xf0 && lead <= 0xf4)
                extra = 3, smallest = 0x10000;
            else
                return false;

            if (length - i <= extra)
                return false;
            unsigned codePoint = lead & (0x3fu >> extra);
            for (int k = 1; k <= extra; ++k)
            {
                const unsigned next = text[i + k];
                if ((next & 0xc0) != 0x80)
                    return false;
                codePoint = (codePoint << 6) | (next & 0x3f);
            }
            if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
                return false;
            i += extra + 1;
        }
        return true;
    }

    // JUCE's reader loops for ever on a processing instruction followed by text inside an element. The states
    // written here have none past the declaration at the start.
    bool hasProcessingInstructionPastDeclaration (std::string_view text)
    {
        const auto start = text.find_first_not_of (" \t\r\n");
        if (start != std::string_view::npos && text.substr (start).starts_with ("<?"))
        {
            const auto declarationEnd = text.find ("?>", start + 2);
            if (declarationEnd == std::string_view::npos)
                return false; // the reader gives up on an unterminated declaration by itself
            text.remove_prefix (declarationEnd + 2);
        }
        return text.find ("<?") != std::string_view::npos;
    }

    // What JUCE's reader would be handed must be safe for it: it trusts its text to be UTF-8 (its own check lets
    // broken sequences through, and a lead byte without its continuation bytes makes it read past the end), and
    // it must not meet a processing instruction in the body. A damaged state of either kind is as unreadable
    // as any other.
    bool wrappedTextIsSafeToRead (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= 8)
            return true; // nothing to decode; the unwrap turns it down
        const auto storedLength =
            static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
        const int length = std::min (sizeInBytes - 8, storedLength);
        if (length <= 0)
            return true;

        const auto* text = static_cast<const char*> (data) + 8;
        if (!isUtf8 (reinterpret_cast<const unsigned char*> (text), length))
            return false;
        const auto* end = std::find (text, text + length, '\0');
        return !hasProcessingInstructionPastDeclaration ({ text, static_cast<size_t> (end - text) });
    }

    // A repeated attribute makes a document ill-formed XML. JUCE's reader keeps both copies, and the parameter
    // and its entry in the state could then disagree, so that the next saved state would not restore what is
    // heard. Such a document is as unreadable as any other that is not XML.
    bool hasRepeatedAttribute (const juce::XmlElement& element)
    {
        const int count = element.getNumAttributes();
        for (int i = 0; i < count; ++i)
            for (int j = i + 1; j < count; ++j)
                if (element.getAttributeName (i) == element.getAttributeName (j))
                    return true;
        for (const auto* child : element.getChildIterator())
            if (hasRepeatedAttribute (*child))
                return true;
        return false;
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

void PluginProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    preparePipeline (sampleRate);

    const auto rampLength = static_cast<int> (sampleRate * rampSeconds);
    mixSmoother.reset (rampLength);
    outputGainSmoother.reset (rampLength);
    mixSmoother.setCurrentAndTargetValue (parameterHandles.mix->get());
    outputGainSmoother.setCurrentAndTargetValue (decibelsToGain (parameterHandles.outputGain->get()));

    schedulePitchAnalysis (sampleRate, maximumExpectedSamplesPerBlock);
}

void PluginProcessor::preparePipeline (double sampleRate)
{
    envelopeFollower.prepare (sampleRate, 0.005f, 0.1f);
    steadinessTracker.prepare (sampleRate);
    pitchDetector.prepare (sampleRate);
    onsetDetector.prepare (sampleRate);
    stateMachine.prepare (sampleRate);
    voice.prepare (sampleRate);
}

void PluginProcessor::schedulePitchAnalysis (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // 11.6 ms between analysis starts; the 1023 lags of one analysis are spread over the blocks of one hop.
    constexpr double hopSeconds = 0.011600000381469727;
    hopSamples = static_cast<int> (sampleRate * hopSeconds);
    hopCounter = hopSamples;

    const double blockMs = maximumExpectedSamplesPerBlock * 1000.0 / sampleRate;
    const double budget = std::ceil (1024.0 / std::max (hopSeconds * 1000.0 / blockMs, 1.0));
    lagBudget = static_cast<int> (std::clamp (budget, 16.0, 1024.0));

    cachedPitch = dsp::OptionalFrequency::absent();
    cachedConfidence = 0.0f;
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

    // A NaN or infinity from the host is silence for the analysis, the loop and the dry path alike:
    // once inside, it would stay in the running sums and filter states for the rest of the session.
    for (int j = 0; j < numSamples; ++j)
        samples[j] = silenceIfNotFinite (samples[j]);

    const auto& p = parameterHandles;
    const float mix = finiteOrDefault (p.mix->get(), 5);
    const float gain = decibelsToGain (finiteOrDefault (p.outputGain->get(), 6));
    const BlockParameters block{ finiteOrDefault (p.feedbackAmount->get(), 0),
                                 finiteOrDefault (p.sensitivity->get(), 1),
                                 finiteOrDefault (p.attack->get(), 2),
                                 finiteOrDefault (p.release->get(), 3),
                                 p.harmonicMode->getIndex(),
                                 decibelsToGain (finiteOrDefault (p.gateThreshold->get(), 7)),
                                 finiteOrDefault (p.stability->get(), 8),
                                 finiteOrDefault (p.growl->get(), 9),
                                 finiteOrDefault (p.wander->get(), 10) };

    const auto duck = runBlockSteps (samples, numSamples, block);

    mixSmoother.setTargetValue (mix);
    outputGainSmoother.setTargetValue (gain);

    for (int j = 0; j < numSamples; ++j)
    {
        const float dry = samples[j];
        const float wet = voice.process (limitedInput (dry), stateMachine) * duck.at (j);
        const float m = mixSmoother.getNextValue();
        const float g = outputGainSmoother.getNextValue();
        samples[j] = outputStage (dry, wet, m, g);
    }

    telemetry.pitch.store (cachedPitch.present ? cachedPitch.hz : 0.0f, std::memory_order_relaxed);
    telemetry.confidence.store (cachedConfidence, std::memory_order_relaxed);
    telemetry.state.store (static_cast<std::int32_t> (stateMachine.state), std::memory_order_relaxed);
}

PluginProcessor::DuckLine PluginProcessor::runBlockSteps (const float* input, int numSamples,
                                                          const BlockParameters& block) noexcept
{
    float blockPeak = 0.0f;
    float steadiness = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = limitedInput (input[i]);
        const float envelope = envelopeFollower.process (x);
        blockPeak = std::max (blockPeak, envelope);
        steadiness = steadinessTracker.process (envelope);
        pitchDetector.pushSample (x);
    }

    // At most lagBudget lags of pitch analysis per block keeps the slowest block cheap.
    hopCounter += numSamples;
    if (!pitchDetector.isAnalysing() && hopCounter >= hopSamples)
    {
        pitchDetector.startAnalysis();
        hopCounter = 0;
    }
    if (pitchDetector.isAnalysing() && pitchDetector.advanceAnalysis (lagBudget))
    {
        cachedPitch = pitchDetector.pitch;
        cachedConfidence = pitchDetector.confidence;
    }

    onsetDetector.process (blockPeak, steadiness, block.gateThreshold, numSamples);

    dsp::AnalysisFrame frame;
    frame.steadiness = steadiness;
    frame.blockPeak = blockPeak;
    frame.confidence = cachedConfidence;
    frame.pitch = cachedPitch;
    frame.gateClosed = onsetDetector.gateClosed;
    frame.sensitivity = block.sensitivity;
    frame.feedbackAmount = block.feedbackAmount;
    frame.attackSeconds = block.attackSeconds;
    frame.releaseSeconds = block.releaseSeconds;
    frame.gateThreshold = block.gateThreshold;

    stateMachine.process (frame, numSamples);
    if (stateMachine.state == dsp::FeedbackState::Idle)
        pitchDetector.resetTracking();

    voice.setParameters (block.growl, block.wander);
    voice.beginBlock (stateMachine, block.harmonicMode, block.stability, numSamples);

    const float step = numSamples > 0 ? 1.0f / static_cast<float> (numSamples) : 0.0f;
    return { onsetDetector.duckStartGain, onsetDetector.duckEndGain, step };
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
    // A parameter a host left holding a NaN is saved without a value (it restores to its default): written
    // out, the NaN would go through a conversion to int that is undefined for it (found by fuzzing).
    auto state = parameterState.copyState();
    forgetValuesThatAreNotANumber (state);
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (!wrappedTextIsSafeToRead (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (stateType) || hasRepeatedAttribute (*xml))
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
