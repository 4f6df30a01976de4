// Signals and measurements shared by the feedback-engine tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace feedback::dsp::test
{
inline std::vector<float> makeSine (double frequencyHz, double amplitude, int numSamples, double sampleRate)
{
    std::vector<float> samples (static_cast<size_t> (numSamples));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float> (
            amplitude * std::sin (2.0 * std::numbers::pi * frequencyHz * static_cast<double> (i) / sampleRate));
    return samples;
}

// A steady string-like tone: harmonics 1..numHarmonics of f0 with amplitudes falling as 1/k.
inline std::vector<float> makeHarmonicTone (double f0, int numHarmonics, double amplitude, int numSamples,
                                            double sampleRate)
{
    std::vector<float> samples (static_cast<size_t> (numSamples), 0.0f);
    for (int k = 1; k <= numHarmonics; ++k)
    {
        if (f0 * k >= 0.45 * sampleRate)
            break;
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] += static_cast<float> (
                amplitude / k * std::sin (2.0 * std::numbers::pi * f0 * k * static_cast<double> (i) / sampleRate));
    }
    return samples;
}

// Amplitude of the component at frequencyHz in samples[begin, end), Hann-windowed so that
// neighbouring components leak little. Phasors are rotated rather than recomputed, for speed.
inline double amplitudeAt (const std::vector<float>& samples, double frequencyHz, double sampleRate, size_t begin = 0,
                           size_t end = static_cast<size_t> (-1))
{
    end = std::min (end, samples.size());
    const auto length = static_cast<double> (end - begin);
    const std::complex<double> signalStep = std::polar (1.0, -2.0 * std::numbers::pi * frequencyHz / sampleRate);
    const std::complex<double> windowStep = std::polar (1.0, 2.0 * std::numbers::pi / length);
    std::complex<double> signalPhasor (1.0, 0.0), windowPhasor (1.0, 0.0), sum (0.0, 0.0);
    double windowSum = 0.0;
    for (size_t i = begin; i < end; ++i)
    {
        const auto window = 0.5 - 0.5 * windowPhasor.real();
        sum += (window * samples[i]) * signalPhasor;
        windowSum += window;
        signalPhasor *= signalStep;
        windowPhasor *= windowStep;
    }
    return 2.0 * std::abs (sum) / windowSum;
}

inline double centsBetween (double frequencyHz, double referenceHz)
{
    return 1200.0 * std::log2 (frequencyHz / referenceHz);
}
} // namespace feedback::dsp::test
