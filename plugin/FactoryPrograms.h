// The five read-only factory programs, each a value for every parameter in parameter-table order.
#pragma once

#include <array>

namespace feedback::plugin
{
struct FactoryProgram
{
    const char* name;
    // feedback_amount, sensitivity, attack, release, harmonic_mode (item index), mix, output_gain,
    // gate_threshold, stability, growl, wander; each in its parameter's own units.
    std::array<float, 11> values;
};

inline constexpr std::array<FactoryProgram, 5> factoryPrograms{ {
    { "Natural Sustain", { 0.35f, 0.6f, 0.8f, 2.0f, 0.0f, 0.25f, 0.0f, -40.0f, 0.5f, 0.15f, 0.25f } },
    { "Classic Rock Feedback", { 0.6f, 0.7f, 0.3f, 1.5f, 0.0f, 0.4f, 0.0f, -40.0f, 0.45f, 0.35f, 0.35f } },
    { "Octave Squeal", { 0.7f, 0.75f, 0.15f, 1.0f, 2.0f, 0.45f, 0.0f, -35.0f, 0.4f, 0.45f, 0.3f } },
    { "Harmonic Chaos", { 0.85f, 0.8f, 0.1f, 2.5f, 3.0f, 0.5f, 0.0f, -45.0f, 0.3f, 0.7f, 0.7f } },
    { "Ambient Drone", { 0.5f, 0.65f, 2.5f, 5.0f, 1.0f, 0.35f, 0.0f, -40.0f, 0.6f, 0.2f, 0.45f } },
} };
} // namespace feedback::plugin
