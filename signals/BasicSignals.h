// Deterministic signals (sines, harmonic tones, noise, plucked strings) and measurements, for the tools and tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace feedback::signals
{
inline std::vector<float> makeSine (double frequencyHz, double sampleRate, int numSamples, float amplitude = 1.0f,
                                    double startPhase = 0.0)
{
    std::vector<float> samples (static_cast<std::size_t> (std::max (numSamples, 0)));
    const double step = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] = amplitude * static_cast<float> (std::sin (startPhase + step * static_cast<double> (n)));
    return samples;
}

// Sum of harmonics k x f0 (k = 1, 2, ...) with the given amplitudes, all starting in sine phase.
inline std::vector<float> makeHarmonicTone (double fundamentalHz, double sampleRate, int numSamples,
                                            const std::vector<float>& amplitudes)
{
    std::vector<float> samples (static_cast<std::size_t> (std::max (numSamples, 0)), 0.0f);
    int harmonic = 1;
    for (const float amplitude : amplitudes)
    {
        const auto partial = makeSine (fundamentalHz * harmonic++, sampleRate, numSamples, amplitude);
        for (std::size_t n = 0; n < samples.size(); ++n)
            samples[n] += partial[n];
    }
    return samples;
}

// A steady string-like tone: harmonics 1..numHarmonics with amplitudes falling as 1/k, kept below 0.45 x rate.
inline std::vector<float> makeStringTone (double fundamentalHz, double sampleRate, int numSamples, int numHarmonics,
                                          float amplitude)
{
    std::vector<float> amplitudes;
    for (int k = 1; k <= numHarmonics && fundamentalHz * k < 0.45 * sampleRate; ++k)
        amplitudes.push_back (amplitude / static_cast<float> (k));
    return makeHarmonicTone (fundamentalHz, sampleRate, numSamples, amplitudes);
}

// Uniform white noise in -amplitude..amplitude from a small fixed generator, the same on every platform.
inline std::vector<float> makeNoise (int numSamples, float amplitude, std::uint32_t seed = 1)
{
    std::vector<float> samples (static_cast<std::size_t> (std::max (numSamples, 0)));
    std::uint64_t state = seed * 2654435761ull + 1ull;
    for (auto& sample : samples)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double unit = static_cast<double> (state >> 11) * 0x1.0p-53; // 0..1
        sample = amplitude * static_cast<float> (2.0 * unit - 1.0);
    }
    return samples;
}

// A signal computed in double precision, scaled so that its largest magnitude is `peak` (silence stays silent).
inline std::vector<float> scaledToPeak (const std::vector<double>& signal, float peak)
{
    double largest = 0.0;
    for (const double value : signal)
        largest = std::max (largest, std::abs (value));
    const double scale = largest > 0.0 ? peak / largest : 0.0;
    std::vector<float> samples (signal.size());
    for (std::size_t n = 0; n < signal.size(); ++n)
        samples[n] = static_cast<float> (signal[n] * scale);
    return samples;
}

struct PluckSettings
{
    double sampleRate = 48000.0;
    double seconds = 1.0;
    double decaySeconds = 2.0;    // time for the string to fall by 60 dB (before the loop filter's own loss)
    double pluckPosition = 0.18;  // fraction of the string length from the bridge
    double pickupPosition = 0.12; // likewise, for the pickup
    double pickupToneHz = 3500.0; // resonance of the pickup and cable
    double pickupQ = 2.0;
    double noiseAmount = 0.1; // noise added to the pluck shape, relative to its peak
    float peak = 0.5f;
    std::uint32_t seed = 1;
};

// Karplus-Strong string seen through a pickup: a plucked shape circulates
// in a delay loop with a two-point average and an all-pass tuned so that the loop delay at the
// fundamental is exactly sampleRate / frequencyHz; the output takes the pickup position's comb and the
// pickup's resonant low-pass. The fundamental is exact; upper partials are close to harmonic.
inline std::vector<float> makePluck (double frequencyHz, const PluckSettings& settings = {})
{
    const double sampleRate = settings.sampleRate;
    const auto numSamples = static_cast<std::size_t> (settings.seconds * sampleRate);
    const double period = sampleRate / frequencyHz;
    const double omega = 2.0 * std::numbers::pi * frequencyHz / sampleRate;

    // Delay line N, average 0.5, all-pass between 0.5 and 1.5 samples at the fundamental; a note too high for
    // the rate keeps a line of two samples rather than none.
    const auto lineLength = static_cast<std::size_t> (std::max (2.0, std::floor (period - 1.0)));
    const double allPassDelay = period - 0.5 - static_cast<double> (lineLength);
    const auto phaseDelay = [omega] (double c)
    { return (omega - 2.0 * std::atan2 (c * std::sin (omega), 1.0 + c * std::cos (omega))) / omega; };
    double low = -0.95, high = 0.95; // the phase delay falls as the coefficient rises
    for (int i = 0; i < 100; ++i)
    {
        const double mid = 0.5 * (low + high);
        (phaseDelay (mid) > allPassDelay ? low : high) = mid;
    }
    const double allPassCoefficient = 0.5 * (low + high);
    const double loopGain = std::pow (10.0, -3.0 / (settings.decaySeconds * frequencyHz));

    // Excitation: the triangular shape of a string pulled aside at the pluck position (harmonics falling
    // as 1 / k^2, with the pluck position's notches), roughened with a little noise; no DC.
    const auto noise = makeNoise (static_cast<int> (lineLength), 1.0f, settings.seed);
    const double apex = std::clamp (settings.pluckPosition, 0.01, 0.99) * static_cast<double> (lineLength);
    std::vector<double> line (lineLength);
    double mean = 0.0;
    for (std::size_t n = 0; n < lineLength; ++n)
    {
        const double x = static_cast<double> (n);
        const double shape =
            x < apex ? x / apex : (static_cast<double> (lineLength) - x) / (static_cast<double> (lineLength) - apex);
        line[n] = shape + settings.noiseAmount * noise[n];
        mean += line[n] / static_cast<double> (lineLength);
    }
    for (auto& value : line)
        value -= mean;

    std::vector<double> string (numSamples);
    std::size_t position = 0;
    double previousOut = 0.0, allPassIn = 0.0, allPassOut = 0.0;
    for (std::size_t n = 0; n < numSamples; ++n)
    {
        const double out = line[position];
        const double averaged = 0.5 * (out + previousOut);
        previousOut = out;
        const double allPassed = allPassCoefficient * averaged + allPassIn - allPassCoefficient * allPassOut;
        allPassIn = averaged;
        allPassOut = allPassed;
        line[position] = loopGain * allPassed;
        position = (position + 1) % lineLength;
        string[n] = out;
    }

    // Pickup: position comb, then a resonant low-pass (RBJ biquad), kept below Nyquist at low rates.
    const auto pickupOffset = static_cast<std::size_t> (std::max (1L, std::lround (settings.pickupPosition * period)));
    const double w = 2.0 * std::numbers::pi * std::min (settings.pickupToneHz, 0.45 * sampleRate) / sampleRate;
    const double alpha = std::sin (w) / (2.0 * settings.pickupQ);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - std::cos (w)) * 0.5 / a0, b1 = (1.0 - std::cos (w)) / a0, b2 = b0;
    const double a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    std::vector<double> shaped (numSamples);
    for (std::size_t n = 0; n < numSamples; ++n)
    {
        const double x = string[n] - (n >= pickupOffset ? string[n - pickupOffset] : 0.0);
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        shaped[n] = y;
    }

    return scaledToPeak (shaped, settings.peak);
}

// Two held notes of a DI take, A2 (110 Hz) then G3 (196 Hz), each ringing for secondsEach: long enough for
// feedback to rise on both; the second a little softer. The host tests play it through the built plug-ins.
inline std::vector<float> makeTwoHeldNotes (double sampleRate, double secondsEach)
{
    PluckSettings settings;
    settings.sampleRate = sampleRate;
    settings.seconds = secondsEach;
    settings.decaySeconds = 6.0;
    settings.peak = 0.45f;
    auto take = makePluck (110.0, settings);
    settings.seed = 7;
    settings.peak = 0.35f;
    const auto second = makePluck (196.0, settings);
    take.insert (take.end(), second.begin(), second.end());
    return take;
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

// Pitch error in cents (positive when sharp).
inline double centsBetween (double measuredHz, double trueHz)
{
    return 1200.0 * std::log2 (measuredHz / trueHz);
}
} // namespace feedback::signals
