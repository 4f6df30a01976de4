// How strongly a note sounds in the last 4096 samples of the analysis: Goertzel powers of a Hann-windowed stretch
// at its first harmonics, summed (a low string's fundamental can be weak). Twice the pitch frame, so that notes a
// whole tone apart on the low strings fall two bins apart instead of one and leak less into each other.
#pragma once

#include "dsp/FloatLanes.h"

#include <array>
#include <cmath>

namespace feedback::dsp
{
class NotePresence
{
public:
    static constexpr int stretchLength = 4096;

    // Fills the window. Not real-time: call before audio runs.
    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        const double step = 6.283185307179586 / (stretchLength - 1);
        for (std::size_t n = 0; n < window.size(); ++n)
            window[n] = static_cast<float> (0.5 - 0.5 * std::cos (step * static_cast<double> (n)));
    }

    // The strength of two notes in the stretch, each its fundamental's and its octave's power summed.
    std::array<float, 2> strengths (const std::array<float, stretchLength>& stretch, float firstHz,
                                    float secondHz) const noexcept
    {
        const auto p = powersAt (stretch, { firstHz, 2.0f * firstHz, secondHz, 2.0f * secondHz });
        return { p[0] + p[1], p[2] + p[3] };
    }

    // Whether anything sounds at the frequency itself, not only at its octave: its power at least 50 dB under
    // the octave's. A string's fundamental, however weak under a bridge pickup, stands above that; a steady tone
    // without one falls far below it. Under a chord's decaying strings the leakage of its notes often reaches it,
    // so the octave below a chord's root can still count as sounding there.
    bool fundamentalSounds (const std::array<float, stretchLength>& stretch, float hz) const noexcept
    {
        const auto p = powersAt (stretch, { hz, 2.0f * hz, 0.0f, 0.0f });
        return p[0] >= presentShare * p[1];
    }

    // The same over each note's first four harmonics. A partial of a note has every partial of its own in the
    // note's series, and its upper ones are weak: against another note of a chord it weighs less than its note.
    std::array<float, 2> seriesStrengths (const std::array<float, stretchLength>& stretch, float firstHz,
                                          float secondHz) const noexcept
    {
        const auto first = powersAt (stretch, { firstHz, 2.0f * firstHz, 3.0f * firstHz, 4.0f * firstHz });
        const auto second = powersAt (stretch, { secondHz, 2.0f * secondHz, 3.0f * secondHz, 4.0f * secondHz });
        return { first[0] + first[1] + first[2] + first[3], second[0] + second[1] + second[2] + second[3] };
    }

    // Goertzel powers of the Hann-windowed stretch at four frequencies; 0 at or above half the rate.
    std::array<float, 4> powersAt (const std::array<float, stretchLength>& stretch,
                                   const std::array<float, 4>& frequencies) const noexcept
    {
        const auto srf = static_cast<float> (sampleRate);
        FloatLanes c{}, s1{}, s2{};
        for (int k = 0; k < 4; ++k)
            c[k] = frequencies[index (k)] < 0.5f * srf ? 2.0f * std::cos ((6.2831855f / srf) * frequencies[index (k)])
                                                       : 0.0f;

        for (std::size_t n = 0; n < stretch.size(); ++n)
        {
            const FloatLanes s = stretch[n] * window[n] + c * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        const FloatLanes power = s1 * s1 + s2 * s2 - c * s1 * s2;
        std::array<float, 4> result{};
        for (int k = 0; k < 4; ++k)
            result[index (k)] = frequencies[index (k)] < 0.5f * srf ? power[k] : 0.0f;
        return result;
    }

private:
    static constexpr float presentShare = 1.0e-5f;

    static constexpr std::size_t index (int i) noexcept
    {
        return static_cast<std::size_t> (i);
    }

    double sampleRate = 44100.0;
    std::array<float, stretchLength> window{};
};
} // namespace feedback::dsp
