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
    // The frame and the samples that can come in after its end before its analysis starts (up to one hop).
    static constexpr int ringLength = 2 * frameLength;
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
        forgetOctaves();

        // 2 pi / 2047 in single precision: a symmetric window, 0 at both ends.
        for (int n = 0; n < frameLength; ++n)
            hannWindow[index (n)] = 0.5f - 0.5f * std::cos (static_cast<float> (n) * 0.0030694604f);
    }

    void pushSample (float sample) noexcept
    {
        ring[index (writeIndex)] = sample;
        writeIndex = (writeIndex + 1) % ringLength;
    }

    // (Re)starts an analysis of the frame that ended the given number of samples ago (at most
    // ringLength - frameLength; 0: the newest samples), oldest sample first. Frames taken at fixed points of the
    // input, rather than wherever a block happens to end, read the same note the same way wherever it lands.
    void startAnalysis (int samplesSinceFrameEnd = 0) noexcept
    {
        const int age = std::clamp (samplesSinceFrameEnd, 0, ringLength - frameLength);
        const int first = (writeIndex - age - frameLength + 2 * ringLength) % ringLength;
        const int untilWrap = std::min (frameLength, ringLength - first);
        std::copy_n (ring.begin() + first, untilWrap, frame.begin());
        std::copy_n (ring.begin(), frameLength - untilWrap, frame.begin() + untilWrap);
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
        forgetOctaves();
    }

    // Takes a new estimate at a partial of the held pitch, or an unclear one at a whole fraction of it, as the
    // held note, smooths small moves and accepts a jump of more than 6 % only when the next estimate confirms
    // it. The estimate's confidence tells a clear period (YIN's first dip under its threshold) from YIN's
    // fallback, the deepest dip, which often lies at a multiple of the period. Estimates that are not finite
    // and positive are ignored.
    void updateTracking (float estimateHz, float estimateConfidence = 1.0f) noexcept
    {
        if (!(std::isfinite (estimateHz) && estimateHz > 0.0f))
            return;

        const float held = heldPitch;

        if (held <= 0.0f)
        {
            heldPitch = estimateHz;
            candidatePitch = 0.0f;
            candidateCount = 0;
            forgetOctaves();
            return;
        }

        // The octave check has published the note an octave or more above the held pitch for a quarter of a
        // second, and YIN hears it there too: the held pitch was an octave slip (an estimate made on the
        // attack), so the note that sounds becomes the held one. Otherwise a fading note would fall back to the
        // slip once the floor's hum fills the lower octave.
        if (raisedAnalyses >= analysesBeforeRaisedIsHeld)
        {
            const float published = std::ldexp (held, publishedOctave);
            if (std::abs (estimateHz - published) <= 0.06f * published)
            {
                heldPitch = published + 0.5f * (estimateHz - published);
                candidatePitch = 0.0f;
                candidateCount = 0;
                forgetOctaves();
                lowestOctave = 0;
                return;
            }
        }

        // An estimate at a whole multiple of the held pitch is the held note heard through one of its partials:
        // once a string's fundamental has faded, the strongest partial (often the third) sets the period YIN
        // finds. An unclear one at a whole fraction of it is the held note's period found a few times over.
        // Either moves the held pitch like any small move. Anything else, a clear lower octave included, is a
        // jump.
        // Only a note heard for a quarter of a second has partials other than its octaves to go by: an estimate
        // of its attack may itself have been a whole fraction of the note.
        float f = estimateHz;
        const float multiple = std::round (estimateHz / held);
        const float fraction = std::round (held / estimateHz);
        const bool octave = multiple == 2.0f || multiple == 4.0f || multiple == 8.0f;
        if (multiple >= 2.0f && multiple <= highestFoldedPartial && (octave || heldAnalyses >= analysesOfASureNote)
            && std::abs (estimateHz / multiple - held) <= 0.06f * held)
            f = estimateHz / multiple;
        else if (estimateConfidence < clearPeriodConfidence && fraction >= 2.0f && fraction <= highestFoldedPartial
                 && std::abs (estimateHz * fraction - held) <= 0.06f * held)
            f = estimateHz * fraction;

        if (std::abs (f - held) <= 0.06f * held)
        {
            heldPitch = held + 0.5f * (f - held);
            candidatePitch = 0.0f;
            candidateCount = 0;
            ++heldAnalyses;
        }
        else if (candidatePitch > 0.0f && std::abs (f - candidatePitch) <= 0.06f * candidatePitch)
        {
            candidateCount = candidateCount + 1;
            if (candidateCount >= 2)
            {
                heldPitch = f; // the confirming estimate, not the stored candidate
                candidatePitch = 0.0f;
                candidateCount = 0;
                forgetOctaves(); // a new note: its octave is checked afresh
            }
        }
        else
        {
            candidatePitch = f;
            candidateCount = 1;
        }
    }

    // Plain YIN on the last finished analysis, before tracking and the octave check: the estimate in Hz
    // whatever its confidence, 0 when no lag was found. For measurements against the published pitch.
    float yinEstimate() const noexcept
    {
        const int minLag = minimumLag();
        const int maxLag = maximumLag();
        const LagChoice choice = minLag < maxLag ? chooseLag (normalisedDifference, minLag, maxLag) : LagChoice{};
        return choice.lag > 0 ? frequencyOf (choice) : 0.0f;
    }

    // How many octaves to raise f0 by (up to three, none above 1400 Hz): while its Goertzel power on the
    // Hann-windowed frame is under 5 % of the strongest of those octaves and its odd harmonics (3 f0 and 5 f0)
    // hold under 1 % of it too, the next octave up is tried. Energy only at the octaves means the note sounds
    // an octave up, but energy at the odd harmonics cannot belong to a note an octave up, so f0 is the note
    // however weak its fundamental (a bridge pickup on a low string). Octaves up to lowestHeard, where the
    // held note has been heard before, count while their power is at least 0.5 % or an odd harmonic's 0.3 %:
    // a string's fading fundamental and odd harmonics waver around 5 % and 1 % for seconds, while a note an
    // octave up leaves nothing there. Works on the current `frame`; always the same work.
    int octavesAbove (float f0, int lowestHeard) const noexcept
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
                        && powers[oddLane (lane, h)] >= (kept ? keptOddShare : oddShare) * maxPower)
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
        constexpr int lanes = lanesOf<Vector4>;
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

    // The last result an analysis published: the pitch (absent while unvoiced) and its confidence, 0..1.
    OptionalFrequency getPitch() const noexcept
    {
        return pitch;
    }
    float getConfidence() const noexcept
    {
        return confidence;
    }

    // The tracking that takes a partial of the held note for the held note, for diagnostics and tests.
    float getHeldPitch() const noexcept
    {
        return heldPitch;
    }
    float getCandidatePitch() const noexcept
    {
        return candidatePitch;
    }
    std::int32_t getCandidateCount() const noexcept
    {
        return candidateCount;
    }

    // The frame the current (or last) analysis works on, oldest sample first, and what the analysis made of
    // it: the difference function d(tau), its cumulative-mean normalisation, and the octave check's window.
    const std::array<float, frameLength>& getFrame() const noexcept
    {
        return frame;
    }
    const std::array<float, frameLength>& getDifferenceFunction() const noexcept
    {
        return difference;
    }
    const std::array<float, frameLength>& getNormalisedDifference() const noexcept
    {
        return normalisedDifference;
    }
    const std::array<float, frameLength>& getWindow() const noexcept
    {
        return hannWindow;
    }
    double getSampleRate() const noexcept
    {
        return sampleRate;
    }

private:
    std::array<float, ringLength> ring{};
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
    // The octave check's memory of the held note: the lowest octave above the held pitch it was published at
    // (-1 before its first publication), the octave of its last publication, and for how many analyses in a
    // row that has been above the held pitch.
    int lowestOctave = -1;
    int publishedOctave = 0;
    int raisedAnalyses = 0;
    int heldAnalyses = 0; // estimates that agreed with the held pitch since it was taken up

    static constexpr int maxOctaves = 4;
    static constexpr float highestFoldedPartial = 8.0f;   // the octave check's highest octave, 8 f0
    static constexpr float clearPeriodConfidence = 0.85f; // 1 - YIN's absolute threshold
    static constexpr std::size_t oddHarmonics = 2;
    static constexpr float octaveShare = 0.05f;
    static constexpr float keptOctaveShare = 0.005f;
    static constexpr float oddShare = 0.01f;
    static constexpr float keptOddShare = 0.003f;
    static constexpr int analysesBeforeRaisedIsHeld = 22; // a quarter of a second of 11.6 ms hops
    static constexpr int analysesOfASureNote = 22;

    // A note taken up afresh: its octave is checked, and its partials trusted, anew.
    void forgetOctaves() noexcept
    {
        lowestOctave = -1;
        publishedOctave = 0;
        raisedAnalyses = 0;
        heldAnalyses = 0;
    }

    static constexpr std::size_t oddLane (std::size_t octave, std::size_t harmonic) noexcept
    {
        return maxOctaves + oddHarmonics * octave + harmonic;
    }
    static_assert (maxOctaves + oddHarmonics * (maxOctaves - 1) <= goertzelLanes && goertzelLanes % 4 == 0);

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

    // The held note at the octave it was last published at.
    void publishHeld() noexcept
    {
        pitch = heldPitch > 0.0f ? OptionalFrequency::of (std::ldexp (heldPitch, publishedOctave))
                                 : OptionalFrequency::absent();
    }

    // Highest note 1400 Hz, lowest 60 Hz. The lowest lag is at least 1 so that tau - 1 stays inside.
    int minimumLag() const noexcept
    {
        return std::max (lagsIn (0.0007142857142857143), 1);
    }

    int maximumLag() const noexcept
    {
        return std::min (lagsIn (0.016666666666666666), lagCount - 1);
    }

    // YIN's choice on `normalisedDifference`: the first dip below the threshold that is a local minimum,
    // otherwise the global minimum below 1 (the lowest lag wins a tie), refined by a parabola.
public:
    // YIN's lag choice on a normalised difference function: the first local dip below 0.15 in
    // minLag..maxLag - 1 (the absolute threshold), else the deepest value there; refined by a parabola
    // through its neighbours. A pure function, public so that checks can hand it a function of their own.
    struct LagChoice
    {
        int lag = 0; // 0: no lag
        float shift = 0.0f;
    };

    static LagChoice chooseLag (const std::array<float, frameLength>& dn, int minLag, int maxLag) noexcept
    {
        int chosen = 0;

        for (int tau = minLag; tau < maxLag; ++tau)
        {
            const float v = dn[index (tau)];
            if (v < 0.15f && v <= dn[index (tau - 1)] && v <= dn[index (tau + 1)])
            {
                chosen = tau;
                break;
            }
        }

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
            return {};

        const float previous = dn[index (chosen - 1)];
        const float current = dn[index (chosen)];
        const float next = dn[index (chosen + 1)];
        float shift = (next - previous) / (2.0f * (2.0f * current - next - previous) + 1e-9f);
        shift = std::isnan (shift) ? 0.0f : std::clamp (shift, -1.0f, 1.0f);
        return { chosen, shift };
    }

private:
    float frequencyOf (LagChoice choice) const noexcept
    {
        const float period = static_cast<float> (choice.lag) + choice.shift;
        return static_cast<float> (sampleRate / static_cast<double> (period));
    }

    void finishAnalysis() noexcept
    {
        const int minLag = minimumLag();
        const int maxLag = maximumLag();

        // Cumulative-mean normalisation. While the running sum is still 0 (a flat start of the frame)
        // the ratio is 0 / 0; those lags get 1, "no periodicity", instead of a NaN. The running sums are
        // one chain of additions; the ratios that follow are independent of each other and run in vectors.
        auto& dn = normalisedDifference;
        dn[0] = 1.0f;
        float runningSum = 0.0f;
        for (std::size_t tau = 1; tau < lagCount; ++tau)
        {
            runningSum = runningSum + difference[tau];
            dn[tau] = runningSum;
        }
        const float sumAtMinLag = dn[index (minLag)];
        for (std::size_t tau = 1; tau < lagCount; ++tau)
        {
            const float sum = dn[tau];
            dn[tau] = sum > 0.0f ? static_cast<float> (tau) * difference[tau] / sum : 1.0f;
        }

        // Digital silence, or a note that starts too late in the frame: nothing to measure.
        if (!(sumAtMinLag > 0.0f) || minLag >= maxLag)
        {
            confidence = 0.0f;
            publishHeld();
            return;
        }

        const LagChoice choice = chooseLag (normalisedDifference, minLag, maxLag);
        if (choice.lag == 0)
        {
            confidence = 0.0f;
            publishHeld();
            return;
        }

        const float current = normalisedDifference[index (choice.lag)];
        confidence = std::clamp (1.0f - current, 0.0f, 1.0f);

        if (confidence < 0.35f)
        {
            publishHeld();
            return;
        }

        updateTracking (frequencyOf (choice), confidence);

        // The check changes only what is published, never the held pitch.
        if (heldPitch > 0.0f)
        {
            publishedOctave = octavesAbove (heldPitch, lowestOctave);
            lowestOctave = lowestOctave < 0 ? publishedOctave : std::min (lowestOctave, publishedOctave);
            raisedAnalyses = publishedOctave > 0 ? raisedAnalyses + 1 : 0;
        }
        publishHeld();
    }
};
} // namespace feedback::dsp
