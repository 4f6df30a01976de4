// The sample rates the processing is built for, and what any other requested rate is run at.
#pragma once

#include <algorithm>

namespace feedback::dsp
{
inline constexpr double lowestSampleRate = 8000.0;
inline constexpr double highestSampleRate = 768000.0;

// A rate outside the range is run at the nearest limit, so that counters of seconds in samples fit in 32 bits.
// A rate of 0, a negative rate or NaN is no rate at all (JUCE's VST3 wrapper can prepare with 0 before a host
// sets up processing): those run at 44.1 kHz until the real one comes.
inline double supportedSampleRate (double requestedRate) noexcept
{
    if (!(requestedRate > 0.0))
        return 44100.0;
    return std::clamp (requestedRate, lowestSampleRate, highestSampleRate);
}
} // namespace feedback::dsp
