// A plucked string heard through a magnetic pickup: Karplus-Strong loop, pickup-position comb, pickup resonance.
#pragma once

#include <cstdint>
#include <vector>

namespace feedback::render
{
struct PluckSettings
{
    double frequencyHz = 220.0;
    double decaySeconds = 3.0;    // time to fall by 60 dB
    double pluckPosition = 0.2;   // fraction of the string length from the bridge
    double pickupPosition = 0.1;  // likewise, for the pickup
    double brightness = 0.7;      // 0 soft (thumb) .. 1 hard pick
    double pickupToneHz = 3200.0; // resonance of pickup coil and cable capacitance
    double pickupQ = 1.8;
    float peak = 0.4f;
    std::uint32_t seed = 1;
};

// The string's output for numSamples samples from the moment of the pluck, peak-normalised to settings.peak.
std::vector<float> pluckString (const PluckSettings& settings, double sampleRate, int numSamples);
} // namespace feedback::render
