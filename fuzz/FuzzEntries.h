// What each fuzz target does with one input, shared by the libFuzzer targets and the corpus replay test.
// Every entry returns false when an invariant breaks (a crash is caught by the sanitizers instead).
#pragma once

#include "plugin/PluginProcessor.h"
#include "ui/ResourceProvider.h"

#include <BinaryData.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace feedback::fuzz
{
// Reads the fuzzer's bytes front to back; past the end everything reads as 0.
class ByteReader
{
public:
    ByteReader (const std::uint8_t* bytes, std::size_t numBytes) noexcept : data (bytes), size (numBytes)
    {
    }

    bool exhausted() const noexcept
    {
        return position >= size;
    }

    std::uint8_t byte() noexcept
    {
        return position < size ? data[position++] : std::uint8_t{ 0 };
    }

    std::uint16_t u16() noexcept
    {
        const auto low = byte();
        return static_cast<std::uint16_t> (low | (byte() << 8));
    }

    std::uint32_t u32() noexcept
    {
        const auto low = u16();
        return low | (static_cast<std::uint32_t> (u16()) << 16);
    }

    // Any bit pattern: NaN, infinities, denormals and huge values included.
    float rawFloat() noexcept
    {
        const auto bits = u32();
        float value;
        std::memcpy (&value, &bits, sizeof value);
        return value;
    }

    float unit() noexcept
    {
        return static_cast<float> (u16()) / 65535.0f;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

inline bool parametersInRange (plugin::PluginProcessor& processor)
{
    for (const auto& spec : plugin::parameterSpecs)
    {
        const float value = processor.parameterState.getRawParameterValue (spec.id)->load();
        if (!(value >= spec.start && value <= spec.end))
            return false;
    }
    return true;
}

inline bool outputIsSound (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    const float* samples = buffer.getReadPointer (0);
    for (int i = 0; i < numSamples; ++i)
        if (!(std::abs (samples[i]) <= 1.5f))
            return false;
    return true;
}

// Arbitrary bytes as a saved state: every parameter stays in range, the state saved afterwards restores
// the same values, and a block processed with them is sound.
inline bool restoreState (const std::uint8_t* data, std::size_t size)
{
    plugin::PluginProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    processor.setStateInformation (data, static_cast<int> (std::min<std::size_t> (size, 1u << 30)));
    if (!parametersInRange (processor))
        return false;

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    plugin::PluginProcessor restored;
    restored.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    for (const auto& spec : plugin::parameterSpecs)
        if (restored.parameterState.getRawParameterValue (spec.id)->load()
            != processor.parameterState.getRawParameterValue (spec.id)->load())
            return false;

    juce::AudioBuffer<float> buffer (1, 64);
    for (int i = 0; i < 64; ++i)
        buffer.setSample (0, i, 0.5f * std::sin (0.05f * static_cast<float> (i)));
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    return outputIsSound (buffer, 64);
}

// The path as the browser could send it: always a well-formed string (the browser decodes the URL), here
// one character per byte so that every byte sequence is a path.
inline juce::String pathFromBytes (const std::uint8_t* data, std::size_t size)
{
    juce::String path;
    for (std::size_t i = 0; i < std::min<std::size_t> (size, 4096); ++i)
        path += juce::String::charToString (static_cast<juce::juce_wchar> (data[i]));
    return path;
}

// Arbitrary paths: whatever is served is a compiled-in file under its exact name, with all its bytes.
inline bool provideResourceForPath (const std::uint8_t* data, std::size_t size)
{
    const auto path = pathFromBytes (data, size);
    const auto resource = ui::provideResource (path);
    if (!resource.has_value())
        return true;

    auto fileName = path.startsWithChar ('/') ? path.substring (1) : path;
    if (fileName.isEmpty())
        fileName = "index.html";

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (fileName != juce::String::fromUTF8 (BinaryData::originalFilenames[i]))
            continue;
        int expectedSize = 0;
        BinaryData::getNamedResource (BinaryData::namedResourceList[i], expectedSize);
        return resource->data.size() == static_cast<std::size_t> (expectedSize) && resource->mimeType.isNotEmpty();
    }
    return false;
}

// A host session driven by the bytes: rates, block sizes up to the prepared maximum, parameter moves,
// program changes, state round trips and input of every kind. Every output sample stays within +-1.5.
inline bool processSession (const std::uint8_t* data, std::size_t size)
{
    constexpr double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };
    constexpr int maximumSamplesPerInput = 1 << 18;

    ByteReader reader (data, size);
    const int maximumBlockSize = 1 + reader.u16() % 4096;
    double rate = rates[reader.byte() % 4];

    plugin::PluginProcessor processor;
    processor.prepareToPlay (rate, maximumBlockSize);
    juce::AudioBuffer<float> buffer (1, maximumBlockSize);
    juce::MidiBuffer midi;
    auto& parameters = processor.getParameters();

    int samplesProcessed = 0;
    double phase = 0.0;
    bool sentNonFiniteValue = false;
    while (!reader.exhausted() && samplesProcessed < maximumSamplesPerInput)
    {
        const auto operation = reader.byte();
        switch (operation % 8)
        {
            case 0:
                parameters[reader.byte() % parameters.size()]->setValueNotifyingHost (reader.unit());
                break;
            case 1:
                processor.setCurrentProgram (static_cast<int> (reader.byte()) - 2);
                break;
            case 2:
            {
                juce::MemoryBlock state;
                processor.getStateInformation (state);
                processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
                break;
            }
            case 3:
                rate = rates[reader.byte() % 4];
                processor.prepareToPlay (rate, maximumBlockSize);
                break;
            case 4:
            {
                // Any normalised value a host might send, out of range or not a number included.
                const auto index = reader.byte() % parameters.size();
                const float value = reader.rawFloat();
                sentNonFiniteValue = sentNonFiniteValue || !std::isfinite (value);
                parameters[index]->setValueNotifyingHost (value);
                break;
            }
            default:
            {
                // A block of input: raw bytes as samples, or a tone, a constant or silence repeated for a while.
                const int numSamples = reader.u16() % (maximumBlockSize + 1);
                const auto kind = reader.byte() % 5;
                const float amplitude = kind == 0 ? 0.0f : 4.0f * reader.unit();
                const double frequency = 40.0 + 2000.0 * static_cast<double> (reader.unit());
                const int repeats = kind == 0 ? 1 : 1 + reader.byte();
                for (int r = 0; r < repeats && samplesProcessed < maximumSamplesPerInput; ++r)
                {
                    float* samples = buffer.getWritePointer (0);
                    for (int i = 0; i < numSamples; ++i)
                    {
                        phase += frequency / rate;
                        phase -= std::floor (phase);
                        const auto sine = static_cast<float> (std::sin (2.0 * std::numbers::pi * phase));
                        switch (kind)
                        {
                            case 0:
                                samples[i] = reader.rawFloat();
                                break;
                            case 1:
                                samples[i] = amplitude * sine;
                                break;
                            case 2:
                                samples[i] = sine >= 0.0f ? amplitude : -amplitude;
                                break;
                            case 3:
                                samples[i] = amplitude;
                                break;
                            default:
                                samples[i] = 0.0f;
                                break;
                        }
                    }
                    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 1, numSamples);
                    processor.processBlock (block, midi);
                    if (!outputIsSound (block, numSamples))
                        return false;
                    samplesProcessed += std::max (numSamples, 1);
                }
                break;
            }
        }
    }
    // A parameter object keeps a value that is not a number as it is given; only the sound must survive that.
    return sentNonFiniteValue || parametersInRange (processor);
}
} // namespace feedback::fuzz
