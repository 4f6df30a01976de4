// Measurements of a rendered output shared by the tests and the sound report: peaks over a stretch of time,
// the feedback tone as heard (the output stage undone), how far a fading tone rises again, which pitch a stretch
// of it sings, and whether a pitch is a note of a chord.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace feedback::signals
{
inline std::size_t sampleIndexAt (const std::vector<float>& signal, double sampleRate, double seconds)
{
    return std::min (static_cast<std::size_t> (std::max (seconds, 0.0) * sampleRate), signal.size());
}

inline float peakBetween (const std::vector<float>& signal, double sampleRate, double fromSeconds, double toSeconds)
{
    float peak = 0.0f;
    for (auto n = sampleIndexAt (signal, sampleRate, fromSeconds); n < sampleIndexAt (signal, sampleRate, toSeconds);
         ++n)
        peak = std::max (peak, std::abs (signal[n]));
    return peak;
}

// The RMS level in dBFS between two times; a stretch of silence (or none at all) reads -120 dBFS.
inline double rmsDbBetween (const std::vector<float>& signal, double sampleRate, double fromSeconds, double toSeconds)
{
    const auto first = sampleIndexAt (signal, sampleRate, fromSeconds);
    const auto last = sampleIndexAt (signal, sampleRate, toSeconds);
    double sum = 0.0;
    for (auto n = first; n < last; ++n)
        sum += static_cast<double> (signal[n]) * signal[n];
    const double meanSquare = last > first ? sum / static_cast<double> (last - first) : 0.0;
    return std::max (10.0 * std::log10 (meanSquare + 1.0e-30), -120.0);
}

// The feedback tone's share of an output rendered at a constant mix and 0 dB output gain: the output stage's
// soft limit (1.5 tanh(x / 1.5)) undone and the dry share taken out, so mix x wet.
inline std::vector<float> heardWet (const std::vector<float>& output, const std::vector<float>& dry, float mix)
{
    std::vector<float> wet (std::min (output.size(), dry.size()));
    for (std::size_t n = 0; n < wet.size(); ++n)
    {
        const double mixed = 1.5 * std::atanh (std::clamp (static_cast<double> (output[n]) / 1.5, -0.999999, 0.999999));
        wet[n] = static_cast<float> (mixed - static_cast<double> (dry[n]) * (1.0 - mix));
    }
    return wet;
}

// The largest rise, in dB, of the 10 ms RMS above its lowest value since fromSeconds, up to toSeconds. Levels
// below -80 dBFS count as -80: that far under a DI's hiss nothing is heard, and float rounding lives there.
inline double largestRiseDb (const std::vector<float>& signal, double sampleRate, double fromSeconds,
                             double toSeconds = 1.0e9)
{
    const auto window = static_cast<std::size_t> (0.01 * sampleRate);
    const auto end = sampleIndexAt (signal, sampleRate, toSeconds);
    double lowest = 0.0, largest = 0.0;
    bool first = true;
    for (auto start = sampleIndexAt (signal, sampleRate, fromSeconds); start + window <= end; start += window)
    {
        double sum = 0.0;
        for (auto n = start; n < start + window; ++n)
            sum += static_cast<double> (signal[n]) * signal[n];
        const double db = std::max (10.0 * std::log10 (sum / static_cast<double> (window) + 1.0e-30), -80.0);
        lowest = first ? db : std::min (lowest, db);
        first = false;
        largest = std::max (largest, db - lowest);
    }
    return largest;
}

// The frequency of the strongest partial between two times, searched from lowestHz to highestHz on a grid of
// an eighth of a semitone, then refined to a cent around the best grid point (Hann-windowed); 0 when the
// stretch is silent. What a listener hears the tone sing.
inline double strongestPartialHz (const std::vector<float>& signal, double sampleRate, double fromSeconds,
                                  double toSeconds, double lowestHz = 60.0, double highestHz = 2000.0)
{
    const auto first = sampleIndexAt (signal, sampleRate, fromSeconds);
    const auto last = sampleIndexAt (signal, sampleRate, toSeconds);
    if (last <= first + 2)
        return 0.0;
    const auto length = last - first;
    std::vector<double> windowed (length);
    for (std::size_t n = 0; n < length; ++n)
        windowed[n] =
            signal[first + n]
            * (0.5
               - 0.5 * std::cos (2.0 * std::numbers::pi * static_cast<double> (n) / static_cast<double> (length - 1)));
    const auto powerAt = [&] (double hz)
    {
        const double c = 2.0 * std::cos (2.0 * std::numbers::pi * hz / sampleRate);
        double s1 = 0.0, s2 = 0.0;
        for (const double x : windowed)
        {
            const double s = x + c * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        return s1 * s1 + s2 * s2 - c * s1 * s2;
    };

    double bestHz = 0.0, bestPower = 0.0;
    for (double hz = lowestHz; hz <= highestHz; hz *= std::exp2 (1.0 / 96.0))
        if (const double power = powerAt (hz); power > bestPower)
        {
            bestPower = power;
            bestHz = hz;
        }
    if (bestHz <= 0.0)
        return 0.0;
    const double gridHz = bestHz;
    for (int cents = -6; cents <= 6; ++cents)
        if (const double hz = gridHz * std::exp2 (cents / 1200.0), power = powerAt (hz); power > bestPower)
        {
            bestPower = power;
            bestHz = hz;
        }
    return bestHz;
}

// Whether a pitch lies within `cents` of a note of the chord (MIDI notes, A4 = 440 Hz), in any octave.
inline bool isNoteOfChord (const std::vector<int>& chord, double hz, double cents = 50.0)
{
    const double semitones = 69.0 + 12.0 * std::log2 (hz / 440.0);
    const auto note = static_cast<int> (std::lround (semitones));
    if (!(std::abs (semitones - note) * 100.0 <= cents))
        return false;
    return std::any_of (chord.begin(), chord.end(), [note] (int n) { return (n - note) % 12 == 0; });
}

// Counts the moves of a tuned pitch to another note, block by block: a pitch more than `otherNoteCents` from
// the note it was on. A string's pitch wavers by a few tens of cents while it rings beside others.
class NoteMoves
{
public:
    explicit NoteMoves (double centsToAnotherNote = 150.0) : otherNoteCents (centsToAnotherNote)
    {
    }

    void add (double hz)
    {
        const double cents = noteHz > 0.0 ? std::abs (1200.0 * std::log2 (hz / noteHz)) : 0.0;
        moves += cents > otherNoteCents ? 1 : 0;
        if (noteHz == 0.0 || cents > otherNoteCents)
            noteHz = 440.0 * std::exp2 (std::round (12.0 * std::log2 (hz / 440.0)) / 12.0);
    }

    int count() const
    {
        return moves;
    }

private:
    double otherNoteCents;
    double noteHz = 0.0;
    int moves = 0;
};
} // namespace feedback::signals
