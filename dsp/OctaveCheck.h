// Which octave of an estimated pitch is the note that sounds: Goertzel powers of a Hann-windowed frame at the
// pitch, its octaves up to 1400 Hz and their odd harmonics. YIN's dip at a multiple of the period lies an octave
// or more below a note whose fundamental is weak; the powers tell such a slip from a note that is really there.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace feedback::dsp
{
class OctaveCheck
{
public:
    static constexpr int frameLength = 2048;

    // Fills the Hann window. Not real-time: call before audio runs.
    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        // 2 pi / 2047 in single precision: a symmetric window, 0 at both ends.
        for (int n = 0; n < frameLength; ++n)
            hannWindow[index (n)] = 0.5f - 0.5f * std::cos (static_cast<float> (n) * 0.0030694604f);
    }

    // How many octaves to raise f0 by (up to three, none above 1400 Hz): while its Goertzel power on the
    // Hann-windowed frame is under 5 % of the strongest of those octaves and its odd harmonics (3 f0 and 5 f0)
    // hold under 1 % of it too, the next octave up is tried. Energy only at the octaves means the note sounds
    // an octave up, but energy at the odd harmonics cannot belong to a note an octave up, so f0 is the note
    // however weak its fundamental (a bridge pickup on a low string). Octaves up to lowestHeard, where the
    // held note has been heard before, count while their power is at least 0.5 % or an odd harmonic's 0.3 %:
    // a string's fading fundamental and odd harmonics waver around 5 % and 1 % for seconds, while a note an
    // octave up leaves nothing there. Always the same work.
    int octavesAbove (const std::array<float, frameLength>& frame, float f0, int lowestHeard) const noexcept
    {
        return octavesAbove (frame, f0, lowestHeard, [] (float) { return true; });
    }

    // The same, the odd harmonics keeping an octave fk only where fundamentalSounds (fk): under a chord, the
    // octave below its root has the chord's fifth and third for its odd harmonics and nothing of its own.
    template <typename FundamentalSounds>
    int octavesAbove (const std::array<float, frameLength>& frame, float f0, int lowestHeard,
                      FundamentalSounds&& fundamentalSounds) const noexcept
    {
        std::array<float, maxOctaves> candidates{};
        int count = 0;
        for (float fk = f0; count < maxOctaves && fk <= 1400.0f; fk = fk * 2.0f)
            candidates[index (count++)] = fk;

        if (count == 0)
            return 0;

        // Lanes 0..3: the octaves; then 3 fk and 5 fk for each octave that could be passed over. Unused
        // lanes and harmonics at or above half the rate keep c = 0 and are never read.
        const auto srf = static_cast<float> (sampleRate);
        std::array<float, goertzelLanes> coefficients{};
        std::array<bool, goertzelLanes> measured{};
        const auto useLane = [&] (std::size_t lane, float frequency)
        {
            if (frequency < 0.5f * srf)
            {
                coefficients[lane] = 2.0f * std::cos ((6.2831855f / srf) * frequency);
                measured[lane] = true;
            }
        };
        for (std::size_t k = 0; k < static_cast<std::size_t> (count); ++k)
        {
            useLane (k, candidates[k]);
            if (k + 1 < static_cast<std::size_t> (count))
            {
                useLane (oddLane (k, 0), 3.0f * candidates[k]);
                useLane (oddLane (k, 1), 5.0f * candidates[k]);
            }
        }

        std::array<float, goertzelLanes> powers{};
        goertzelPowers (frame.data(), hannWindow.data(), coefficients.data(), powers.data());

        float maxPower = 0.0f;
        for (std::size_t k = 0; k < static_cast<std::size_t> (count); ++k)
            maxPower = std::max (maxPower, powers[k]);

        if (maxPower <= 0.0f)
            return 0;

        for (int k = 0; k < count; ++k)
        {
            const auto lane = static_cast<std::size_t> (k);
            const bool kept = k <= lowestHeard;
            if (powers[lane] >= (kept ? keptOctaveShare : octaveShare) * maxPower)
                return k;
            if (k + 1 < count)
                for (std::size_t h = 0; h < oddHarmonics; ++h)
                    if (measured[oddLane (lane, h)]
                        && powers[oddLane (lane, h)] >= (kept ? keptOddShare : oddShare) * maxPower
                        && fundamentalSounds (candidates[lane]))
                        return k;
        }

        return 0;
    }

    // The octaves, then 3 fk and 5 fk of all but the highest: ten recurrences, in three vectors of four.
    static constexpr int goertzelLanes = 12;

    // Goertzel powers of the windowed frame x[n] = frameData[n] x window[n], n = 0..2047, for 12
    // coefficients c = 2 cos (omega) at once: per lane s = x + c s1 - s2, then s1^2 + s2^2 - c s1 s2, in
    // the same order as one recurrence run by itself, so every power has its bits. The lanes' chains are
    // independent: run side by side they share the wait on each step's latency instead of queueing.
    static void goertzelPowers (const float* frameData, const float* window, const float* coefficients,
                                float* powers) noexcept
    {
        constexpr int lanes = static_cast<int> (sizeof (Vector4) / sizeof (float));
        constexpr int vectors = goertzelLanes / lanes;
        Vector4 c[vectors], s1[vectors] = {}, s2[vectors] = {};
        for (int v = 0; v < vectors; ++v)
            std::memcpy (&c[v], coefficients + lanes * v, sizeof (Vector4));

        for (int n = 0; n < frameLength; ++n)
        {
            const float x = frameData[n] * window[n];
#pragma GCC unroll 16
            for (int v = 0; v < vectors; ++v)
            {
                const Vector4 s = x + c[v] * s1[v] - s2[v];
                s2[v] = s1[v];
                s1[v] = s;
            }
        }

        for (int v = 0; v < vectors; ++v)
        {
            const Vector4 p = s1[v] * s1[v] + s2[v] * s2[v] - c[v] * s1[v] * s2[v];
            std::memcpy (powers + lanes * v, &p, sizeof (Vector4));
        }
    }

    const std::array<float, frameLength>& getWindow() const noexcept
    {
        return hannWindow;
    }

private:
    double sampleRate = 44100.0;
    std::array<float, frameLength> hannWindow{};

    static constexpr int maxOctaves = 4;
    static constexpr std::size_t oddHarmonics = 2;
    static constexpr float octaveShare = 0.05f;
    static constexpr float keptOctaveShare = 0.005f;
    static constexpr float oddShare = 0.01f;
    static constexpr float keptOddShare = 0.003f;

#if defined(__GNUC__)
    typedef float Vector4 __attribute__ ((vector_size (16)));
#else
    using Vector4 = float; // no portable vector type: lanes of scalars
#endif

    static constexpr std::size_t oddLane (std::size_t octave, std::size_t harmonic) noexcept
    {
        return maxOctaves + oddHarmonics * octave + harmonic;
    }
    static_assert (maxOctaves + oddHarmonics * (maxOctaves - 1) <= goertzelLanes && goertzelLanes % 4 == 0);

    static constexpr std::size_t index (int i) noexcept
    {
        return static_cast<std::size_t> (i);
    }
};
} // namespace feedback::dsp
