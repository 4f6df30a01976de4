// What a DI guitar signal carries besides clean notes: the noise floor (hiss and mains hum with odd harmonics),
// pick and fret noise, vibrato and bends, palm mutes and fast runs, and a timeline to put a phrase together.
// Deterministic and header-only, so the tests and the tools hear the same playing.
#pragma once

#include "signals/BasicSignals.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

namespace feedback::signals
{
inline float decibelsToAmplitude (double decibels)
{
    return static_cast<float> (std::pow (10.0, decibels / 20.0));
}

// Gaussian-like white noise (the sum of four uniform values) scaled to the given RMS in dBFS.
inline std::vector<float> makeHiss (int numSamples, double rmsDb, std::uint32_t seed = 7)
{
    std::vector<float> hiss (static_cast<std::size_t> (std::max (numSamples, 0)), 0.0f);
    for (int part = 0; part < 4; ++part)
    {
        const auto uniform = makeNoise (numSamples, 1.0f, seed * 4u + static_cast<std::uint32_t> (part));
        for (std::size_t n = 0; n < hiss.size(); ++n)
            hiss[n] += uniform[n];
    }
    // Four uniform values in -1..1 sum to a variance of 4/3.
    const auto scale = decibelsToAmplitude (rmsDb) / static_cast<float> (std::sqrt (4.0 / 3.0));
    for (auto& sample : hiss)
        sample *= scale;
    return hiss;
}

// Mains hum as a single-coil pickup hears it: the mains frequency and its odd harmonics (3, 5, 7), each
// weaker than the one below, with the fundamental at the given level in dBFS (peak).
inline std::vector<float> makeHum (int numSamples, double sampleRate, double mainsHz = 50.0, double levelDb = -66.0)
{
    static constexpr double harmonicDb[] = { 0.0, -4.0, -9.0, -14.0 };
    std::vector<float> hum (static_cast<std::size_t> (std::max (numSamples, 0)), 0.0f);
    for (std::size_t i = 0; i < std::size (harmonicDb); ++i)
    {
        const auto harmonic = static_cast<double> (2 * i + 1);
        const auto tone = makeSine (mainsHz * harmonic, sampleRate, numSamples,
                                    decibelsToAmplitude (levelDb + harmonicDb[i]), 0.7 * harmonic);
        for (std::size_t n = 0; n < hum.size(); ++n)
            hum[n] += tone[n];
    }
    return hum;
}

struct FloorSettings
{
    double hissDb = -60.0; // RMS; a single-coil guitar into an interface easily has this much
    double humDb = -66.0;  // mains fundamental, peak
    double mainsHz = 50.0;
    std::uint32_t seed = 7;
};

// The DI's own noise floor: hiss plus hum, what the plug-in hears between notes.
inline std::vector<float> makeNoiseFloor (int numSamples, double sampleRate, const FloorSettings& settings = {})
{
    auto floor = makeHiss (numSamples, settings.hissDb, settings.seed);
    const auto hum = makeHum (numSamples, sampleRate, settings.mainsHz, settings.humDb);
    for (std::size_t n = 0; n < floor.size(); ++n)
        floor[n] += hum[n];
    return floor;
}

// The click of a pick leaving the string: a few milliseconds of noise, bright (first difference) and decaying.
inline std::vector<float> makePickNoise (double sampleRate, float peak, std::uint32_t seed = 3)
{
    const auto length = static_cast<int> (sampleRate * 0.004);
    const auto noise = makeNoise (length + 1, 1.0f, seed);
    std::vector<float> click (static_cast<std::size_t> (length));
    const auto decay = static_cast<float> (std::exp (-1.0 / (0.0008 * sampleRate)));
    float gain = 0.5f * peak;
    for (std::size_t n = 0; n < click.size(); ++n)
    {
        click[n] = gain * (noise[n + 1] - noise[n]);
        gain *= decay;
    }
    return click;
}

// A fret-hand squeak: a narrow band of noise sweeping upwards (a wound string sliding under a finger).
inline std::vector<float> makeFretSqueak (double sampleRate, float peak, double seconds = 0.08, std::uint32_t seed = 5)
{
    const auto length = static_cast<int> (sampleRate * seconds);
    const auto noise = makeNoise (length, 1.0f, seed);
    std::vector<float> squeak (static_cast<std::size_t> (length));
    double low = 0.0, band = 0.0; // state-variable band-pass, Q about 8
    for (std::size_t n = 0; n < squeak.size(); ++n)
    {
        const double t = static_cast<double> (n) / static_cast<double> (length);
        const double f = 2.0 * std::sin (std::numbers::pi * (1500.0 + 2000.0 * t) / sampleRate);
        low += f * band;
        const double high = noise[n] - low - 0.125 * band;
        band += f * high;
        squeak[n] = static_cast<float> (band * std::sin (std::numbers::pi * t)) * peak * 0.25f;
    }
    return squeak;
}

struct StringNoteSettings
{
    double sampleRate = 48000.0;
    double seconds = 2.0;
    double decaySeconds = 8.0;      // fundamental's fall by 60 dB; upper harmonics die faster
    double pluckPosition = 0.2;     // fraction of the string from the bridge
    double pickupPosition = 0.12;   // likewise, for the pickup
    double fundamentalWeight = 1.0; // below 1 for a low string whose fundamental the pickup hardly hears
    float peak = 0.4f;
    int maxHarmonics = 24;
};

// Cents away from the note's own pitch at a time in seconds: vibrato, bends, slides.
using PitchCurve = std::function<double (double seconds)>;

// A plucked string whose pitch follows a curve: its harmonics (shaped by pluck and pickup position, each
// decaying faster than the one below) ride one phase, so a bend moves them all together. Peak-normalised.
inline std::vector<float> makeBendingString (double frequencyHz, const PitchCurve& centsAt,
                                             const StringNoteSettings& settings = {})
{
    const auto numSamples = static_cast<std::size_t> (settings.seconds * settings.sampleRate);
    std::vector<double> amplitude, decayPerSample;
    for (int k = 1; k <= settings.maxHarmonics && frequencyHz * k < std::min (6000.0, 0.45 * settings.sampleRate); ++k)
    {
        const double kd = static_cast<double> (k);
        const double pluck = std::abs (std::sin (std::numbers::pi * kd * settings.pluckPosition)) / (kd * kd);
        const double pickup = std::abs (std::sin (std::numbers::pi * kd * settings.pickupPosition));
        amplitude.push_back (pluck * pickup * (k == 1 ? settings.fundamentalWeight : 1.0));
        const double tau = settings.decaySeconds / 6.9 / (1.0 + 0.02 * kd * kd);
        decayPerSample.push_back (std::exp (-1.0 / (tau * settings.sampleRate)));
    }

    std::vector<double> raw (numSamples);
    std::vector<double> envelope (amplitude);
    double phase = 0.0;
    for (std::size_t n = 0; n < numSamples; ++n)
    {
        const double t = static_cast<double> (n) / settings.sampleRate;
        phase += 2.0 * std::numbers::pi * frequencyHz * std::exp2 (centsAt (t) / 1200.0) / settings.sampleRate;
        double sum = 0.0;
        for (std::size_t k = 0; k < envelope.size(); ++k)
        {
            sum += envelope[k] * std::sin (static_cast<double> (k + 1) * phase);
            envelope[k] *= decayPerSample[k];
        }
        raw[n] = sum;
    }
    return scaledToPeak (raw, settings.peak);
}

// Finger vibrato: a sine of the given depth in cents, starting after a moment of plain note.
inline PitchCurve vibrato (double depthCents = 20.0, double rateHz = 5.5, double startSeconds = 0.4)
{
    return [=] (double t)
    { return t < startSeconds ? 0.0 : depthCents * std::sin (2.0 * std::numbers::pi * rateHz * (t - startSeconds)); };
}

// A bend: up by the given cents over riseSeconds from startSeconds, then held.
inline PitchCurve bend (double cents = 200.0, double startSeconds = 0.5, double riseSeconds = 0.15)
{
    return [=] (double t)
    {
        const double x = std::clamp ((t - startSeconds) / riseSeconds, 0.0, 1.0);
        return cents * x * x * (3.0 - 2.0 * x);
    };
}

// A note stopped by the palm at the bridge: short, dark, a thud more than a tone.
inline std::vector<float> makePalmMute (double frequencyHz, double sampleRate, float peak, std::uint32_t seed = 11)
{
    PluckSettings settings;
    settings.sampleRate = sampleRate;
    settings.seconds = 0.25;
    settings.decaySeconds = 0.25;
    settings.pickupToneHz = 1200.0;
    settings.peak = peak;
    settings.seed = seed;
    return makePluck (frequencyHz, settings);
}

// A phrase put together on a timeline: notes and noises added at times, strings damped, and the floor
// added last underneath everything (it never stops).
class DiPhrase
{
public:
    DiPhrase (double sampleRateToUse, double seconds) :
        sampleRate (sampleRateToUse), samples (static_cast<std::size_t> (seconds * sampleRateToUse), 0.0f)
    {
    }

    double getSampleRate() const
    {
        return sampleRate;
    }

    std::size_t sampleAt (double seconds) const
    {
        return std::min (static_cast<std::size_t> (std::max (seconds, 0.0) * sampleRate), samples.size());
    }

    // Adds a sound starting at the given time; what does not fit is dropped.
    DiPhrase& add (double atSeconds, const std::vector<float>& sound, float gain = 1.0f)
    {
        const auto start = sampleAt (atSeconds);
        for (std::size_t n = 0; n < sound.size() && start + n < samples.size(); ++n)
            samples[start + n] += gain * sound[n];
        return *this;
    }

    // A plucked note with its pick click, ringing until stopped (or for its whole length).
    DiPhrase& pluck (double atSeconds, double frequencyHz, double seconds, float peak = 0.4f, double decaySeconds = 8.0,
                     std::uint32_t seed = 1)
    {
        PluckSettings settings;
        settings.sampleRate = sampleRate;
        settings.seconds = seconds;
        settings.decaySeconds = decaySeconds;
        settings.peak = peak;
        settings.seed = seed;
        add (atSeconds, makePluck (frequencyHz, settings));
        return add (atSeconds, makePickNoise (sampleRate, peak, seed + 100u));
    }

    // The hand stops the strings: everything played so far dies away with a 12 ms time constant.
    DiPhrase& damp (double atSeconds, double timeConstantSeconds = 0.012)
    {
        dampFrom (samples, sampleAt (atSeconds), timeConstantSeconds);
        return *this;
    }

    // A fast run: one note after another, each stopped as the next is picked.
    DiPhrase& run (double atSeconds, const std::vector<double>& frequenciesHz, double noteSeconds, float peak = 0.35f)
    {
        for (std::size_t i = 0; i < frequenciesHz.size(); ++i)
        {
            const auto seed = static_cast<std::uint32_t> (i + 20);
            PluckSettings settings;
            settings.sampleRate = sampleRate;
            settings.seconds = noteSeconds + 0.05;
            settings.decaySeconds = 3.0;
            settings.peak = peak * (i % 4 == 0 ? 1.0f : 0.8f); // the accent on the beat
            settings.seed = seed;
            auto note = makePluck (frequenciesHz[i], settings);
            dampFrom (note, static_cast<std::size_t> (noteSeconds * sampleRate), 0.004);

            const double start = atSeconds + noteSeconds * static_cast<double> (i);
            add (start, note);
            add (start, makePickNoise (sampleRate, settings.peak, seed + 100u));
        }
        return *this;
    }

    // The floor under the whole phrase; call last.
    DiPhrase& addFloor (const FloorSettings& settings = {})
    {
        return add (0.0, makeNoiseFloor (static_cast<int> (samples.size()), sampleRate, settings));
    }

    const std::vector<float>& signal() const
    {
        return samples;
    }

private:
    double sampleRate;
    std::vector<float> samples;

    static void dampFrom (std::vector<float>& sound, std::size_t from, double timeConstantSeconds, double rate)
    {
        const auto decay = static_cast<float> (std::exp (-1.0 / (timeConstantSeconds * rate)));
        float gain = 1.0f;
        for (std::size_t n = from; n < sound.size(); ++n)
        {
            sound[n] *= gain;
            gain *= decay;
        }
    }

    void dampFrom (std::vector<float>& sound, std::size_t from, double timeConstantSeconds) const
    {
        dampFrom (sound, from, timeConstantSeconds, sampleRate);
    }
};

// Semitones above a frequency, for writing runs and phrases in equal temperament.
inline double semitonesAbove (double frequencyHz, double semitones)
{
    return frequencyHz * std::exp2 (semitones / 12.0);
}
} // namespace feedback::signals
