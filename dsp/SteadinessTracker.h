// How constant the envelope has been over the last 4096 samples: 0 fluctuating or too quiet, 1 steady.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace feedback::dsp
{
class SteadinessTracker
{
public:
    static constexpr int windowLength = 4096;

    // Clears the window and the running sums and sets the 0.08 s smoothing.
    void prepare (double sampleRate) noexcept
    {
        window.fill (0.0f);
        writeIndex = 0;
        runningSum = 0.0f;
        runningSumOfSquares = 0.0f;
        steadiness = 0.0f;
        smoothingCoefficient = std::exp (-12.5f / static_cast<float> (sampleRate));
    }

    // One envelope value in, the new steadiness out. Constant time but for one re-sum of the window per pass.
    float process (float envelopeValue) noexcept
    {
        const float old = window[static_cast<std::size_t> (writeIndex)];
        window[static_cast<std::size_t> (writeIndex)] = envelopeValue;
        writeIndex = (writeIndex + 1) % windowLength;

        runningSum = (envelopeValue - old) + runningSum;
        runningSumOfSquares = (envelopeValue * envelopeValue - old * old) + runningSumOfSquares;

        // Kept only incrementally, the sums gather rounding error without end: after loud input the leftover
        // can outweigh a quiet note's whole spread, or lift silence above the minimum mean. Once per pass round
        // the window they start afresh from the window itself (4096 additions every 4096 samples).
        if (writeIndex == 0)
            resumWindow();

        const float mean = runningSum / static_cast<float> (windowLength);

        // Too quiet to judge (or a NaN sum): let the steadiness fade with the same time constant.
        if (!(mean >= 0.001f))
        {
            steadiness = steadiness * smoothingCoefficient;
            return steadiness;
        }

        // The clamp absorbs rounding in the incrementally kept sums.
        const float variance = std::max (
            runningSumOfSquares / static_cast<float> (windowLength) - runningSum * runningSum / 16777216.0f, 0.0f);
        const float coefficientOfVariation = std::sqrt (variance) * (1.0f / (mean + 1e-6f));
        const float target = 1.0f - std::min (coefficientOfVariation, 1.0f);
        steadiness = steadiness + (1.0f - smoothingCoefficient) * (target - steadiness);
        return steadiness;
    }

    // The squares and partial sums are formed in double: the result is the exact sum rounded to float, near enough.
    void resumWindow() noexcept
    {
        constexpr std::size_t lanes = 4;
        std::array<double, lanes> sums{}, sumsOfSquares{};
        for (std::size_t i = 0; i < window.size(); i += lanes)
            for (std::size_t lane = 0; lane < lanes; ++lane)
            {
                const double value = window[i + lane];
                sums[lane] += value;
                sumsOfSquares[lane] += value * value;
            }
        runningSum = static_cast<float> ((sums[0] + sums[1]) + (sums[2] + sums[3]));
        runningSumOfSquares =
            static_cast<float> ((sumsOfSquares[0] + sumsOfSquares[1]) + (sumsOfSquares[2] + sumsOfSquares[3]));
    }

    std::array<float, windowLength> window{};
    std::int32_t writeIndex = 0;
    float runningSum = 0.0f;
    float runningSumOfSquares = 0.0f;
    float steadiness = 0.0f;
    float smoothingCoefficient = 0.0f;
};
} // namespace feedback::dsp
