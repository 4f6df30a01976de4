// A guitar note as a bridge pickup hears it, from a modal model of the string: the weak fundamental of a
// real electric guitar's low notes, which ideal plucks with strong fundamentals never show.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace feedback::testing
{
// Adds a sine of the given frequency (cycles per sample) that starts at 0 with the given amplitude and
// falls by 60 dB per 1 / decayRate samples: a rotating, shrinking phasor instead of a sine per sample.
inline void addDecayingPartial (std::vector<double>& sum, double cyclesPerSample, double decayRate, double amplitude)
{
    const std::complex<double> step =
        std::polar (std::pow (10.0, -3.0 * decayRate), 2.0 * std::numbers::pi * cyclesPerSample);
    std::complex<double> phasor (amplitude, 0.0);
    for (auto& value : sum)
    {
        value += phasor.imag();
        phasor *= step;
    }
}

struct BridgePickupSettings
{
    double sampleRate = 48000.0;
    double seconds = 1.5;
    double pluckPosition = 0.1;     // fraction of the string length from the bridge: picked near the bridge
    double pickupPosition = 0.06;   // the bridge pickup, likewise
    double decaySeconds = 4.0;      // 60 dB decay of the low partials through the string's own losses
    double highLossHz = 2500.0;     // above this the string's internal friction shortens the decay as f^2
    double bridgeShare = 0.95;      // of the lowest mode's amplitude, the polarisation that drives the bridge
    double bridgeLossSeconds = 0.1; // its 60 dB decay into the bridge and body
    double inharmonicity = 2e-5;    // stiffness: partial k sits at k f0 sqrt (1 + B k^2)
    float peak = 0.5f;
};

// Sum of the string's modes k = 1, 2, ... below 0.45 x rate. A pluck at distance q from the bridge gives
// mode k a displacement sin (pi k q) / k^2; the magnetic pickup at distance p senses the velocity there,
// k sin (pi k p): together a comb that rises with k and leaves the fundamental about 10 dB under the
// second harmonic at the first instant. Each mode decays at the string's rate, the higher ones faster.
// The lowest mode drives the bridge and body hardest: most of it (the polarisation across the top) loses
// its energy to them within a fraction of a second, and what is left, the other polarisation, rings on
// some 30 dB under the second harmonic (a two-stage decay).
inline std::vector<float> makeBridgePickupNote (double frequencyHz, const BridgePickupSettings& settings = {})
{
    const double rate = settings.sampleRate;
    const auto numSamples = static_cast<std::size_t> (settings.seconds * rate);
    const double pi = std::numbers::pi;

    std::vector<double> sum (numSamples, 0.0);
    for (int k = 1; k <= 80; ++k)
    {
        const double kd = static_cast<double> (k);
        const double fk = kd * frequencyHz * std::sqrt (1.0 + settings.inharmonicity * kd * kd);
        if (fk >= 0.45 * rate)
            break;

        const double amplitude =
            std::sin (pi * kd * settings.pluckPosition) / (kd * kd) * kd * std::sin (pi * kd * settings.pickupPosition);
        const double perSecond =
            (1.0 + (fk / settings.highLossHz) * (fk / settings.highLossHz)) / settings.decaySeconds;
        addDecayingPartial (sum, fk / rate, perSecond / rate,
                            k == 1 ? amplitude * (1.0 - settings.bridgeShare) : amplitude);
        if (k == 1)
            addDecayingPartial (sum, fk / rate, (perSecond + 1.0 / settings.bridgeLossSeconds) / rate,
                                amplitude * settings.bridgeShare);
    }

    double largest = 0.0;
    for (const double value : sum)
        largest = std::max (largest, std::abs (value));
    const double scale = largest > 0.0 ? settings.peak / largest : 0.0;

    std::vector<float> samples (numSamples);
    for (std::size_t n = 0; n < numSamples; ++n)
        samples[n] = static_cast<float> (sum[n] * scale);
    return samples;
}
} // namespace feedback::testing
