// Brings the input down to the rate the analysis is built for: 44.1 or 48 kHz, whatever the host runs at. The
// pitch analysis sees 2048 samples and lags up to 1023, so at 96 kHz and above the low strings would fall out
// of its reach. Only the analysis listens to this; the audio path never passes through it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

namespace feedback::dsp
{
class AnalysisDecimator
{
public:
    static constexpr double highestAnalysisRate = 50000.0;

    // The smallest whole factor that brings the rate to 50 kHz or below: 1 up to 50 kHz, 2 at 88.2 and 96 kHz,
    // 4 at 176.4 and 192 kHz, 16 at 768 kHz.
    static int factorFor (double sampleRate) noexcept
    {
        return std::max (1, static_cast<int> (std::ceil (sampleRate / highestAnalysisRate)));
    }

    // Sets the factor and the anti-alias low-pass and clears the filter. Not for the audio thread's inner loop.
    void prepare (double sampleRate) noexcept
    {
        factor = factorFor (sampleRate);
        analysisRate = sampleRate / factor;
        phase = factor - 1; // the first sample in gives the first sample out
        for (auto& section : sections)
            section = {};

        // Eighth-order Butterworth at 40 % of the analysis rate: what folds down onto the pitch and level range
        // (below 5 kHz) is at least 55 dB down.
        const double cutoff = 0.4 * analysisRate;
        const double w0 = 2.0 * pi * cutoff / sampleRate;
        const double cosW0 = std::cos (w0);
        for (std::size_t k = 0; k < sections.size(); ++k)
        {
            const double theta = pi * (2.0 * static_cast<double> (k) + 1.0) / (4.0 * sections.size());
            const double q = 1.0 / (2.0 * std::cos (theta));
            const double alpha = std::sin (w0) / (2.0 * q);
            const double a0 = 1.0 + alpha;
            auto& s = sections[k];
            s.b0 = (1.0 - cosW0) / 2.0 / a0;
            s.b1 = (1.0 - cosW0) / a0;
            s.b2 = s.b0;
            s.a1 = -2.0 * cosW0 / a0;
            s.a2 = (1.0 - alpha) / a0;
        }
    }

    // Clears the filter and restarts the phase, so that the next sample in gives a sample out: after digital
    // silence the filter holds nothing worth keeping.
    void restart() noexcept
    {
        phase = factor - 1;
        for (auto& section : sections)
            section.s1 = section.s2 = 0.0;
    }

    // One sample at the host's rate in; true when it completes a sample at the analysis rate, which is then
    // written to analysisSample. At a factor of 1 every sample passes unchanged.
    bool push (float sample, float& analysisSample) noexcept
    {
        if (factor == 1)
        {
            analysisSample = sample;
            return true;
        }

        double y = sample;
        for (auto& s : sections)
            y = s.process (y);

        if (++phase < factor)
            return false;

        phase = 0;
        analysisSample = static_cast<float> (y);
        return true;
    }

    int getFactor() const noexcept
    {
        return factor;
    }

    double getAnalysisRate() const noexcept
    {
        return analysisRate;
    }

private:
    static constexpr double pi = 3.14159265358979323846;

    // One low-pass biquad, transposed direct form II; double precision keeps the low cutoffs of the high factors
    // (2.5 % of the rate at 768 kHz) clean.
    struct Section
    {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double s1 = 0.0, s2 = 0.0;

        double process (double x) noexcept
        {
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };

    std::array<Section, 4> sections{};
    int factor = 1;
    int phase = 0;
    double analysisRate = 44100.0;
};
} // namespace feedback::dsp
