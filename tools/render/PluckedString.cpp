// Karplus-Strong: a delay line one period long, a two-point average for the string's frequency-dependent loss,
// and a first-order all-pass that makes up the fractional part of the period so the note is in tune.
#include "PluckedString.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace feedback::render
{
namespace
{
    // Small fixed generator, so the demo is identical on every machine.
    struct NoiseSource
    {
        std::uint64_t state;

        float next()
        {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<float> (static_cast<double> (state >> 11) * 0x1.0p-52 - 1.0);
        }
    };

    // All-pass coefficient with the given phase delay (samples) at angular frequency omega.
    double allPassFor (double delaySamples, double omega)
    {
        const auto phaseDelay = [omega] (double c)
        { return (omega - 2.0 * std::atan2 (c * std::sin (omega), 1.0 + c * std::cos (omega))) / omega; };
        double low = -0.99, high = 0.99; // delay falls as c rises
        for (int i = 0; i < 60; ++i)
        {
            const double mid = 0.5 * (low + high);
            (phaseDelay (mid) > delaySamples ? low : high) = mid;
        }
        return 0.5 * (low + high);
    }
} // namespace

std::vector<float> pluckString (const PluckSettings& settings, double sampleRate, int numSamples)
{
    const double period = sampleRate / settings.frequencyHz;
    const double omega = 2.0 * std::numbers::pi * settings.frequencyHz / sampleRate;
    // The average adds half a sample; the all-pass takes 0.5..1.5 samples.
    const auto lineLength = static_cast<size_t> (std::max (2.0, std::floor (period - 1.0)));
    const double allPass = allPassFor (period - 0.5 - static_cast<double> (lineLength), omega);
    // Per-period gain for a 60 dB fall over decaySeconds, before the average's own high-frequency loss.
    const double loopGain = std::pow (10.0, -3.0 / (settings.decaySeconds * settings.frequencyHz));

    // Excitation: the triangle of a string pulled aside at the pluck position, plus pick noise; a softer
    // pluck is smoothed, which takes the edge off its upper harmonics.
    NoiseSource noise{ settings.seed * 0x9E3779B97F4A7C15ull + 1 };
    std::vector<double> line (lineLength);
    const double apex = std::clamp (settings.pluckPosition, 0.02, 0.98) * static_cast<double> (lineLength);
    for (size_t n = 0; n < lineLength; ++n)
    {
        const double x = static_cast<double> (n);
        const double shape =
            x < apex ? x / apex : (static_cast<double> (lineLength) - x) / (static_cast<double> (lineLength) - apex);
        line[n] = shape + 0.15 * settings.brightness * noise.next();
    }
    const int smoothingPasses = static_cast<int> ((1.0 - std::clamp (settings.brightness, 0.0, 1.0)) * 6.0);
    for (int pass = 0; pass < smoothingPasses; ++pass)
        for (size_t n = 1; n < lineLength; ++n)
            line[n] = 0.5 * (line[n] + line[n - 1]);
    double mean = 0.0;
    for (const double value : line)
        mean += value / static_cast<double> (lineLength);
    for (auto& value : line)
        value -= mean;

    // Pickup: the string's velocity difference between two points (position comb), then a resonant low-pass.
    const auto pickupOffset = static_cast<size_t> (std::max (1.0, std::round (settings.pickupPosition * period)));
    const double w = 2.0 * std::numbers::pi * std::min (settings.pickupToneHz, 0.45 * sampleRate) / sampleRate;
    const double alpha = std::sin (w) / (2.0 * settings.pickupQ);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - std::cos (w)) * 0.5 / a0, b1 = (1.0 - std::cos (w)) / a0, b2 = b0;
    const double a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;

    std::vector<double> string (static_cast<size_t> (std::max (numSamples, 0)));
    std::vector<double> output (string.size());
    size_t position = 0;
    double previous = 0.0, allPassIn = 0.0, allPassOut = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    double largest = 0.0;

    for (size_t n = 0; n < string.size(); ++n)
    {
        const double out = line[position];
        const double averaged = 0.5 * (out + previous);
        previous = out;
        allPassOut = allPass * averaged + allPassIn - allPass * allPassOut;
        allPassIn = averaged;
        line[position] = loopGain * allPassOut;
        position = (position + 1) % lineLength;
        string[n] = out;

        const double x = out - (n >= pickupOffset ? string[n - pickupOffset] : 0.0);
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        output[n] = y;
        largest = std::max (largest, std::abs (y));
    }

    std::vector<float> samples (output.size());
    const double scale = largest > 0.0 ? settings.peak / largest : 0.0;
    for (size_t n = 0; n < output.size(); ++n)
        samples[n] = static_cast<float> (output[n] * scale);
    return samples;
}
} // namespace feedback::render
