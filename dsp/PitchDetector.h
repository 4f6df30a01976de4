// Fundamental frequency of the held note: YIN on the last 2048 samples, computed in slices of lags so
// the cost per audio block stays bounded, with pitch tracking between analyses and an octave check.
#pragma once

#include "dsp/NotePresence.h"
#include "dsp/OctaveCheck.h"
#include "dsp/OptionalFrequency.h"
#include "dsp/PitchTracker.h"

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
    // The stretch the held note's presence is measured on (the frame and the samples before it), and the samples
    // that can come in after its end before its analysis starts (up to one hop).
    static constexpr int ringLength = NotePresence::stretchLength + frameLength;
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
        tracker.reset();
        octaveCheck.prepare (newSampleRate);
        notePresence.prepare (newSampleRate);
        presenceStretch.fill (0.0f);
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
        const int age = std::clamp (samplesSinceFrameEnd, 0, frameLength);
        copyFromRing (age, frame);
        copyFromRing (age, presenceStretch);
        nextLag = 1;
        stage = Stage::Differencing;
    }

    // The samples that ended `age` samples ago, oldest first.
    template <std::size_t length>
    void copyFromRing (int age, std::array<float, length>& out) const noexcept
    {
        const int size = static_cast<int> (length);
        const int first = (writeIndex - age - size + 2 * ringLength) % ringLength;
        const int untilWrap = std::min (size, ringLength - first);
        std::copy_n (ring.begin() + first, untilWrap, out.begin());
        std::copy_n (ring.begin(), size - untilWrap, out.begin() + untilWrap);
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
        tracker.reset();
    }

    // Feeds the tracking an estimate as a confident analysis would, for tests that set up what it holds.
    void updateTracking (float estimateHz, float estimateConfidence = 1.0f) noexcept
    {
        tracker.update (estimateHz, estimateConfidence);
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
    const PitchTracker& getTracker() const noexcept
    {
        return tracker;
    }
    float getHeldPitch() const noexcept
    {
        return tracker.getHeldPitch();
    }
    float getCandidatePitch() const noexcept
    {
        return tracker.getCandidatePitch();
    }
    std::int32_t getCandidateCount() const noexcept
    {
        return tracker.getCandidateCount();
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
        return octaveCheck.getWindow();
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
    PitchTracker tracker;
    OctaveCheck octaveCheck;
    NotePresence notePresence;
    std::array<float, NotePresence::stretchLength> presenceStretch{}; // ends where the frame ends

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
        const float published = tracker.getPublishedPitch();
        pitch = published > 0.0f ? OptionalFrequency::of (published) : OptionalFrequency::absent();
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

    // The tracking's view of the analysed frame.
    struct FrameJudge
    {
        const PitchDetector& detector;

        // The held note still sounds unless the estimate's note is 10 dB stronger (at the fundamental and octave
        // of each). A chord's other strings ring beside the held one, and a re-strum outweighs it only for a
        // moment; a hammer-on, a slide or a new note picked after the chord was stopped leaves it behind.
        bool stillSounds (float heldHz, float estimateHz) const noexcept
        {
            const auto [held, estimate] =
                detector.notePresence.strengths (detector.presenceStretch, heldHz, estimateHz);
            return estimate < clearlyStronger * held;
        }
        bool ringsUnder (float heldHz, float partialHz) const noexcept
        {
            const auto [held, partial] = detector.notePresence.strengths (detector.presenceStretch, heldHz, partialHz);
            return held * ringingUnder >= partial;
        }
        bool outweighs (float estimateHz, float heldHz) const noexcept
        {
            // A higher note is weighed with its series, so that a partial of a chord's note does not outweigh
            // the chord's other notes; a lower one by its fundamental and octave, so that a period under the
            // chord does not either.
            const auto& presence = detector.notePresence;
            const auto [held, estimate] = estimateHz > heldHz
                                              ? presence.seriesStrengths (detector.presenceStretch, heldHz, estimateHz)
                                              : presence.strengths (detector.presenceStretch, heldHz, estimateHz);
            return estimate >= held;
        }
        bool isItsPartial (float heldHz, float lowerHz) const noexcept
        {
            const auto [held, lower] =
                detector.notePresence.seriesStrengths (detector.presenceStretch, heldHz, lowerHz);
            return lower >= held;
        }
    };

    static constexpr float clearlyStronger = 10.0f; // 10 dB
    static constexpr float ringingUnder = 1000.0f;  // 30 dB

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

        tracker.update (frequencyOf (choice), confidence, FrameJudge{ *this });

        // The check changes only what is published, never the held pitch.
        if (tracker.getHeldPitch() > 0.0f)
            tracker.notePublishedAt (octaveCheck.octavesAbove (
                frame, tracker.getHeldPitch(), tracker.getLowestOctave(),
                [this] (float hz) { return notePresence.fundamentalSounds (presenceStretch, hz); }));
        publishHeld();
    }
};
} // namespace feedback::dsp
