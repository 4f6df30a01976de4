// Fundamental frequency of the held note: YIN on the last 2048 samples, computed in slices of lags so
// the cost per audio block stays bounded, with pitch tracking between analyses and an octave check.
#pragma once

#include "dsp/OptionalFrequency.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace feedback::dsp
{
class PitchDetector
{
public:
    static constexpr int frameLength = 2048;
    static constexpr int lagCount = 1024; // lags 1..1023 are analysed
    static constexpr int sumLength = 1024;

    enum class Stage : std::int32_t
    {
        Waiting = 0,
        Differencing = 1,
        Finishing = 2
    };

    // Clears every buffer and the tracking and fills the Hann window. Not real-time: call before audio runs.
    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        ring.fill (0.0f);
        frame.fill (0.0f);
        difference.fill (0.0f);
        normalisedDifference.fill (0.0f);
        writeIndex = 0;
        confidence = 0.0f;
        stage = Stage::Waiting;
        nextLag = 1;
        pitch = OptionalFrequency::absent();
        heldPitch = 0.0f;
        candidatePitch = 0.0f;
        candidateCount = 0;

        // 2 pi / 2047 in single precision: a symmetric window, 0 at both ends.
        for (int n = 0; n < frameLength; ++n)
            hannWindow[index (n)] = 0.5f - 0.5f * std::cos (static_cast<float> (n) * 0.0030694604f);
    }

    void pushSample (float sample) noexcept
    {
        ring[index (writeIndex)] = sample;
        writeIndex = (writeIndex + 1) % frameLength;
    }

    // Snapshots the ring, oldest sample first, and (re)starts an analysis of it.
    void startAnalysis() noexcept
    {
        const auto split = ring.begin() + writeIndex;
        std::copy (split, ring.end(), frame.begin());
        std::copy (ring.begin(), split, frame.begin() + (ring.end() - split));
        nextLag = 1;
        stage = Stage::Differencing;
    }

    // Computes at most max(lagBudget, 1) lags (lagBudget x 1024 multiply-adds) and, after the last lag,
    // finishes in the same call. Returns true exactly when this call published `pitch` and `confidence`.
    bool advanceAnalysis (int lagBudget) noexcept
    {
        if (stage == Stage::Waiting)
            return false;

        if (stage == Stage::Differencing)
        {
            const int remaining = lagCount - nextLag;
            const int end = std::max (lagBudget, 1) >= remaining ? lagCount : nextLag + std::max (lagBudget, 1);
            computeDifferences (nextLag, end);
            nextLag = end;

            if (end < lagCount)
                return false;

            stage = Stage::Finishing;
        }

        finishAnalysis();
        stage = Stage::Waiting;
        return true;
    }

    bool isAnalysing() const noexcept
    {
        return stage != Stage::Waiting;
    }

    // Forgets the held note; the published result stays.
    void resetTracking() noexcept
    {
        heldPitch = 0.0f;
        candidatePitch = 0.0f;
        candidateCount = 0;
    }

    // Folds a new estimate by octaves towards the held pitch, smooths small moves and accepts a jump of
    // more than 6 % only when the next estimate confirms it. Estimates that are not finite and positive
    // are ignored.
    void updateTracking (float estimateHz) noexcept
    {
        if (!(std::isfinite (estimateHz) && estimateHz > 0.0f))
            return;

        const float held = heldPitch;

        if (held <= 0.0f)
        {
            heldPitch = estimateHz;
            candidatePitch = 0.0f;
            candidateCount = 0;
            return;
        }

        float f = estimateHz;
        while (f > 1.5f * held)
            f = f * 0.5f;
        while (f < 0.67f * held)
            f = f * 2.0f;

        if (std::abs (f - held) <= 0.06f * held)
        {
            heldPitch = held + 0.5f * (f - held);
            candidatePitch = 0.0f;
            candidateCount = 0;
        }
        else if (candidatePitch > 0.0f && std::abs (f - candidatePitch) <= 0.06f * candidatePitch)
        {
            candidateCount = candidateCount + 1;
            if (candidateCount >= 2)
            {
                heldPitch = f; // the confirming estimate, not the stored candidate
                candidatePitch = 0.0f;
                candidateCount = 0;
            }
        }
        else
        {
            candidatePitch = f;
            candidateCount = 1;
        }
    }

    // Raises f0 by octaves (up to three, none above 1400 Hz) while its Goertzel power on the Hann-windowed
    // frame is under 5 % of the strongest of those octaves. Works on the current `frame`.
    float octaveCheck (float f0) const noexcept
    {
        std::array<float, maxOctaves> candidates{};
        int count = 0;
        for (float fk = f0; count < maxOctaves && fk <= 1400.0f; fk = fk * 2.0f)
            candidates[index (count++)] = fk;

        if (count == 0)
            return f0;

        // The candidates run side by side; each keeps its own recursion in sample order.
        const auto srf = static_cast<float> (sampleRate);
        std::array<float, maxOctaves> c{}, s1{}, s2{};
        for (std::size_t k = 0; k < static_cast<std::size_t> (count); ++k)
            c[k] = 2.0f * std::cos ((6.2831855f / srf) * candidates[k]);

        for (std::size_t n = 0; n < frameLength; ++n)
        {
            const float x = frame[n] * hannWindow[n];
            for (std::size_t k = 0; k < maxOctaves; ++k)
            {
                const float s = x + c[k] * s1[k] - s2[k];
                s2[k] = s1[k];
                s1[k] = s;
            }
        }

        std::array<float, maxOctaves> powers{};
        float maxPower = 0.0f;
        for (std::size_t k = 0; k < static_cast<std::size_t> (count); ++k)
        {
            powers[k] = s1[k] * s1[k] + s2[k] * s2[k] - c[k] * s1[k] * s2[k];
            maxPower = std::max (maxPower, powers[k]);
        }

        if (maxPower <= 0.0f)
            return f0;

        for (std::size_t k = 0; k < static_cast<std::size_t> (count); ++k)
            if (powers[k] >= 0.05f * maxPower)
                return candidates[k];

        return f0;
    }

    std::array<float, frameLength> ring{};
    std::int32_t writeIndex = 0;
    double sampleRate = 44100.0;
    Stage stage = Stage::Waiting;
    std::array<float, frameLength> frame{};
    std::array<float, frameLength> difference{};
    std::array<float, frameLength> normalisedDifference{};
    std::int32_t nextLag = 1;
    OptionalFrequency pitch;
    float confidence = 0.0f;
    std::array<float, frameLength> hannWindow{};
    float heldPitch = 0.0f;
    float candidatePitch = 0.0f;
    std::int32_t candidateCount = 0;

private:
    static constexpr int maxOctaves = 4;

    static constexpr std::size_t index (int i) noexcept
    {
        return static_cast<std::size_t> (i);
    }

    // The difference slice computes many lags side by side: each lane of a tile holds one lag's sum and
    // adds its squares in increasing j, exactly as the plain loop does, so every value matches it bit for
    // bit while the lanes' independent chains keep the vector units busy. No step may be contracted into a
    // fused multiply-add: the AVX2 path is compiled for AVX2 alone, which has none.
#if defined(__GNUC__)
    typedef float Vector4 __attribute__ ((vector_size (16)));
    typedef float Vector8 __attribute__ ((vector_size (32)));
#define FEEDBACK_DSP_INLINE [[gnu::always_inline]] inline
#else
    using Vector4 = float; // no portable vector type: lanes of scalars
#define FEEDBACK_DSP_INLINE inline
#endif

    template <typename Vector>
    static constexpr int lanesOf = static_cast<int> (sizeof (Vector) / sizeof (float));

    // Lags lag .. lag + tiles x lanes - 1 in one pass over the frame, the sums kept in registers.
    template <typename Vector, int tiles>
    FEEDBACK_DSP_INLINE static void differenceTile (const float* frameData, float* out, int lag) noexcept
    {
        constexpr int lanes = lanesOf<Vector>;
        Vector sums[tiles] = {};
        const float* const shifted = frameData + lag;

        for (int j = 0; j < sumLength; ++j)
        {
            const float x = frameData[j];
            for (int t = 0; t < tiles; ++t)
            {
                Vector y;
                std::memcpy (&y, shifted + j + t * lanes, sizeof (Vector));
                const Vector d = x - y;
                sums[t] += d * d;
            }
        }

        // Element by element, so that the sums never need an address and stay in registers.
        for (int t = 0; t < tiles; ++t)
        {
            if constexpr (lanes == 1)
                out[lag + t] = sums[t];
            else
                for (int l = 0; l < lanes; ++l)
                    out[lag + t * lanes + l] = sums[t][l];
        }
    }

    // One pass of `count` tiles (1..maxTiles); returns the lags computed.
    template <typename Vector, int maxTiles>
    FEEDBACK_DSP_INLINE static int differenceTiles (const float* frameData, float* out, int lag, int count) noexcept
    {
        if constexpr (maxTiles > 1)
            if (count < maxTiles)
                return differenceTiles<Vector, maxTiles - 1> (frameData, out, lag, count);
        differenceTile<Vector, maxTiles> (frameData, out, lag);
        return maxTiles * lanesOf<Vector>;
    }

    // Whole tiles of vectors, then the few lags left over as scalar lanes in one pass.
    template <typename Vector, int maxTiles>
    FEEDBACK_DSP_INLINE static void differenceRange (const float* frameData, float* out, int lag, int endLag) noexcept
    {
        constexpr int lanes = lanesOf<Vector>;
        while (endLag - lag >= lanes)
            lag += differenceTiles<Vector, maxTiles> (frameData, out, lag, std::min ((endLag - lag) / lanes, maxTiles));
        if (lag < endLag)
            differenceTiles<float, (lanes > 1 ? lanes - 1 : 1)> (frameData, out, lag, endLag - lag);
    }

public:
    // Lags firstLag..endLag - 1 of the difference function of a 2048-sample frame, written to out[lag]:
    // twelve 4-lane tiles (48 lags per pass) on the baseline instruction set, six 8-lane tiles with AVX2,
    // about twice as fast. Both give the same bits. Public so that benchmarks and checks can run each.
    static void computeDifferencesBaseline (const float* frameData, float* out, int firstLag, int endLag) noexcept
    {
        differenceRange<Vector4, 12> (frameData, out, firstLag, endLag);
    }

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __attribute__ ((target ("avx2"))) static void computeDifferencesAvx2 (const float* frameData, float* out,
                                                                          int firstLag, int endLag) noexcept
    {
        differenceRange<Vector8, 6> (frameData, out, firstLag, endLag);
    }

    // A load of a flag that the runtime filled in at start-up (including the system's AVX state support).
    static bool hasAvx2() noexcept
    {
        return __builtin_cpu_supports ("avx2");
    }
#else
    static void computeDifferencesAvx2 (const float* frameData, float* out, int firstLag, int endLag) noexcept
    {
        computeDifferencesBaseline (frameData, out, firstLag, endLag);
    }

    static bool hasAvx2() noexcept
    {
        return false;
    }
#endif

private:
    void computeDifferences (int firstLag, int endLag) noexcept
    {
        if (hasAvx2())
            computeDifferencesAvx2 (frame.data(), difference.data(), firstLag, endLag);
        else
            computeDifferencesBaseline (frame.data(), difference.data(), firstLag, endLag);
    }
#undef FEEDBACK_DSP_INLINE

    // trunc (sampleRate x seconds), kept within 0..lagCount whatever the stored rate.
    int lagsIn (double seconds) const noexcept
    {
        const double lags = sampleRate * seconds;
        return lags > 0.0 ? static_cast<int> (std::min (lags, static_cast<double> (lagCount))) : 0;
    }

    void publishHeld() noexcept
    {
        pitch = heldPitch > 0.0f ? OptionalFrequency::of (heldPitch) : OptionalFrequency::absent();
    }

    void finishAnalysis() noexcept
    {
        // Highest note 1400 Hz, lowest 60 Hz. The lowest lag is at least 1 so that tau - 1 stays inside.
        const int minLag = std::max (lagsIn (0.0007142857142857143), 1);
        const int maxLag = std::min (lagsIn (0.016666666666666666), lagCount - 1);

        // Cumulative-mean normalisation. While the running sum is still 0 (a flat start of the frame)
        // the ratio is 0 / 0; those lags get 1, "no periodicity", instead of a NaN.
        normalisedDifference[0] = 1.0f;
        float runningSum = 0.0f;
        float sumAtMinLag = 0.0f;
        for (int tau = 1; tau < lagCount; ++tau)
        {
            const float d = difference[index (tau)];
            runningSum = runningSum + d;
            normalisedDifference[index (tau)] = runningSum > 0.0f ? static_cast<float> (tau) * d / runningSum : 1.0f;
            if (tau == minLag)
                sumAtMinLag = runningSum;
        }

        // Digital silence, or a note that starts too late in the frame: nothing to measure.
        if (!(sumAtMinLag > 0.0f) || minLag >= maxLag)
        {
            confidence = 0.0f;
            publishHeld();
            return;
        }

        const auto& dn = normalisedDifference;
        int chosen = 0;

        // The first dip below the threshold that is a local minimum.
        for (int tau = minLag; tau < maxLag; ++tau)
        {
            const float v = dn[index (tau)];
            if (v < 0.15f && v <= dn[index (tau - 1)] && v <= dn[index (tau + 1)])
            {
                chosen = tau;
                break;
            }
        }

        // Otherwise the global minimum below 1; the lowest lag wins a tie.
        if (chosen == 0)
        {
            float best = 1.0f;
            for (int tau = minLag; tau < maxLag; ++tau)
            {
                if (dn[index (tau)] < best)
                {
                    best = dn[index (tau)];
                    chosen = tau;
                }
            }
        }

        if (chosen == 0)
        {
            confidence = 0.0f;
            publishHeld();
            return;
        }

        const float previous = dn[index (chosen - 1)];
        const float current = dn[index (chosen)];
        const float next = dn[index (chosen + 1)];
        float shift = (next - previous) / (2.0f * (2.0f * current - next - previous) + 1e-9f);
        shift = std::isnan (shift) ? 0.0f : std::clamp (shift, -1.0f, 1.0f);

        confidence = std::clamp (1.0f - current, 0.0f, 1.0f);

        if (confidence < 0.35f)
        {
            publishHeld();
            return;
        }

        const float period = static_cast<float> (chosen) + shift;
        updateTracking (static_cast<float> (sampleRate / static_cast<double> (period)));

        // The check changes only what is published, never the held pitch.
        pitch = heldPitch > 0.0f ? OptionalFrequency::of (octaveCheck (heldPitch)) : OptionalFrequency::absent();
    }
};
} // namespace feedback::dsp
