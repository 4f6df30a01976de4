// Once per block: finds plucks (and quick re-plucks), decides the input gate, and ramps the duck gain that
// pulls the feedback tone down while the player picks and lets it back up once the input has settled.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace feedback::dsp
{
class OnsetDetector
{
public:
    // Sets the hold lengths and behaves as if the last onset and disturbance were long past.
    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        // The single-precision 0.22 s and 0.45 s, widened: 10559 and 21599 samples at 48 kHz.
        settleSamples = static_cast<std::int32_t> (sampleRate * static_cast<double> (0.22f));
        retriggerWindowSamples = static_cast<std::int32_t> (sampleRate * static_cast<double> (0.45f));
        samplesSinceDisturbance = cap();
        samplesSinceOnset = cap();
        smoothedLevel = 0.0f;
        peakHold = 0.0f;
        previousPeak = 0.0f;
        rearmed = true;
        onsetPeak = 0.0f;
        gateClosed = false;
        duckStartGain = 1.0f;
        duckEndGain = 1.0f;
    }

    // A clip starts after the host's digital silence: its first note is a pluck of its own, judged against
    // nothing the last clip played.
    void startClip() noexcept
    {
        smoothedLevel = 0.0f;
        peakHold = 0.0f;
        previousPeak = 0.0f;
    }

    // One block: its peak envelope, its steadiness, the linear gate threshold and its length (0 allowed).
    // Constant work, whatever the block length.
    void process (float blockPeak, float steadiness, float gateThreshold, int numSamples) noexcept
    {
        const float peak = blockPeak;
        const float level = smoothedLevel;
        const float hold = peakHold;
        const int n = std::max (numSamples, 0);
        const auto srf = static_cast<float> (sampleRate);
        const auto nf = static_cast<float> (n);
        const float half = 0.5f * gateThreshold;

        // A re-pluck of a ringing string cannot double the level: inside the re-trigger window, once
        // re-armed, a smaller rise or a rise faster than 150 dB/s also counts.
        bool pluck = peak > 2.0f * level;
        if (!pluck && samplesSinceOnset < retriggerWindowSamples && rearmed)
        {
            const bool fastGrowth = previousPeak > 0.0f &&
                                    [&]
            {
                const float growth = peak / previousPeak;
                return growth > 1.15f && growth > std::pow (10.0f, (7.5f / srf) * nf);
            }();
            pluck = peak > 1.7f * level || fastGrowth;
        }
        const bool onset = pluck && peak > half;
        const bool unsteady = peak > half && steadiness < 0.15f;

        // Closed only when the input is both below the bar and well below its recent peak. Once closed, both
        // stand 3 dB higher, so that a note hovering at them (two strings beating) does not chatter through.
        const float margin = gateClosed ? 1.4125375f : 1.0f;
        gateClosed = peak < margin * std::max (half, 0.002f) && peak < margin * 0.25f * hold;

        peakHold = std::max (hold * std::exp ((-1.25f / srf) * nf), peak);

        if (peak >= level)
            smoothedLevel = level + (1.0f - std::exp ((-2.857143f / srf) * nf)) * (peak - level);
        else
            smoothedLevel = peak;

        if (onset)
        {
            onsetPeak = peak;
            rearmed = false;
            samplesSinceOnset = 0;
        }
        else
        {
            samplesSinceOnset = advance (samplesSinceOnset, n);
        }

        // Re-arm once the level has dipped below 80 % of the largest peak since the onset.
        if (!rearmed)
        {
            onsetPeak = std::max (onsetPeak, peak);
            if (peak < 0.8f * onsetPeak)
                rearmed = true;
        }

        previousPeak = peak;

        samplesSinceDisturbance = (onset || unsteady) ? 0 : advance (samplesSinceDisturbance, n);
        const bool settling = samplesSinceDisturbance < settleSamples;

        const float target = (!settling && !gateClosed) ? 1.0f : 0.0f;
        const float previousGain = duckEndGain;
        const float timeConstant = target < previousGain ? 0.045f : 0.5f;
        duckStartGain = previousGain;
        duckEndGain = target + (previousGain - target) * std::exp (-nf / (timeConstant * srf));
    }

    // What the pipeline reads after process(): the gate and the duck line's two ends.
    bool isGateClosed() const noexcept
    {
        return gateClosed;
    }
    float getDuckStartGain() const noexcept
    {
        return duckStartGain;
    }
    float getDuckEndGain() const noexcept
    {
        return duckEndGain;
    }

    // The detector's memory, for diagnostics and tests.
    float getSmoothedLevel() const noexcept
    {
        return smoothedLevel;
    }
    float getPeakHold() const noexcept
    {
        return peakHold;
    }
    float getPreviousPeak() const noexcept
    {
        return previousPeak;
    }
    float getOnsetPeak() const noexcept
    {
        return onsetPeak;
    }
    bool isRearmed() const noexcept
    {
        return rearmed;
    }
    std::int32_t getSamplesSinceOnset() const noexcept
    {
        return samplesSinceOnset;
    }
    std::int32_t getSamplesSinceDisturbance() const noexcept
    {
        return samplesSinceDisturbance;
    }
    std::int32_t getSettleSamples() const noexcept
    {
        return settleSamples;
    }
    std::int32_t getRetriggerWindowSamples() const noexcept
    {
        return retriggerWindowSamples;
    }
    double getSampleRate() const noexcept
    {
        return sampleRate;
    }

private:
    double sampleRate = 44100.0;
    float smoothedLevel = 0.0f;
    float peakHold = 0.0f;
    float previousPeak = 0.0f;
    std::int32_t samplesSinceDisturbance = 0;
    std::int32_t settleSamples = 0;
    std::int32_t samplesSinceOnset = 0;
    std::int32_t retriggerWindowSamples = 0;
    bool rearmed = true;
    float onsetPeak = 0.0f;
    bool gateClosed = false;
    float duckStartGain = 1.0f;
    float duckEndGain = 1.0f;

    // Counters stop at ten seconds of samples so they cannot overflow.
    std::int32_t cap() const noexcept
    {
        return static_cast<std::int32_t> (sampleRate * 10.0);
    }

    std::int32_t advance (std::int32_t counter, int numSamples) const noexcept
    {
        return static_cast<std::int32_t> (
            std::min<std::int64_t> (static_cast<std::int64_t> (counter) + numSamples, cap()));
    }
};
} // namespace feedback::dsp
