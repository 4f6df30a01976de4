// Reading the DI track and writing the rendered result as WAV.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace feedback::render
{
struct MonoSignal
{
    std::vector<float> samples;
    double sampleRate = 48000.0;

    double seconds() const
    {
        return static_cast<double> (samples.size()) / sampleRate;
    }
};

// The first channel of any audio file JUCE reads, at its own rate. Throws RenderError for a missing or
// unreadable file, a file that is not audio, no channels, no sample rate or a file too long to hold.
MonoSignal readFirstChannel (const juce::File& file);

// Mono 32-bit float WAV at the signal's rate, written atomically (see writeFileAtomically).
void writeMonoFloatWav (const juce::File& file, const MonoSignal& signal, const char* what);
} // namespace feedback::render
