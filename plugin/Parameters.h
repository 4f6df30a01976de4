// The eleven automatable parameters: one table that the layout, the processor, the programs and the editor share.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cmath>

namespace feedback::plugin
{
namespace ParameterIds
{
    inline constexpr const char* feedbackAmount = "feedback_amount";
    inline constexpr const char* sensitivity = "sensitivity";
    inline constexpr const char* attack = "attack";
    inline constexpr const char* release = "release";
    inline constexpr const char* harmonicMode = "harmonic_mode";
    inline constexpr const char* mix = "mix";
    inline constexpr const char* outputGain = "output_gain";
    inline constexpr const char* gateThreshold = "gate_threshold";
    inline constexpr const char* stability = "stability";
    inline constexpr const char* growl = "growl";
    inline constexpr const char* wander = "wander";
} // namespace ParameterIds

// One row of the parameter table. A choice parameter lists its items and uses start..end as 0..items-1.
struct ParameterSpec
{
    const char* id;
    const char* name;
    float start;
    float end;
    float step;
    float skew;
    float defaultValue;
    const char* label;
    bool isChoice = false;
};

inline const juce::StringArray harmonicModeNames{ "Natural", "Fundamental", "Octave", "Upper Harmonic" };

// In the order the host lists them.
inline constexpr std::array<ParameterSpec, 11> parameterSpecs{ {
    { ParameterIds::feedbackAmount, "Feedback Amount", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "" },
    { ParameterIds::sensitivity, "Sensitivity", 0.0f, 1.0f, 0.01f, 1.0f, 0.6f, "" },
    { ParameterIds::attack, "Attack", 0.05f, 8.0f, 0.01f, 0.4f, 0.4f, "s" },
    { ParameterIds::release, "Release", 0.05f, 6.0f, 0.01f, 0.4f, 1.2f, "s" },
    { ParameterIds::harmonicMode, "Harmonic Mode", 0.0f, 3.0f, 1.0f, 1.0f, 0.0f, "", true },
    { ParameterIds::mix, "Mix", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "" },
    { ParameterIds::outputGain, "Output Gain", -18.0f, 6.0f, 0.1f, 1.0f, 0.0f, "dB" },
    { ParameterIds::gateThreshold, "Gate Threshold", -60.0f, -20.0f, 0.5f, 1.0f, -40.0f, "dB" },
    { ParameterIds::stability, "Stability", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "" },
    { ParameterIds::growl, "Growl", 0.0f, 1.0f, 0.01f, 1.0f, 0.35f, "" },
    { ParameterIds::wander, "Wander", 0.0f, 1.0f, 0.01f, 1.0f, 0.35f, "" },
} };

inline constexpr int parameterVersionHint = 1;

// Builds the eleven parameter objects in table order; allocates (call from the constructor only).
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Decibels to a linear gain, the way every decibel parameter is applied.
inline float decibelsToGain (float decibels) noexcept
{
    return std::pow (10.0f, decibels * 0.05f);
}
} // namespace feedback::plugin
