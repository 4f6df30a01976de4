// The demo's score: one string voice, then a chord of three strings; each pluck silences the previous note, as a
// pick on a ringing string does. Hiss and hum run under the whole phrase.
#include "DemoPhrase.h"

#include "signals/RealisticSignals.h"

#include <algorithm>
#include <cmath>

namespace feedback::render
{
namespace
{
    struct Note
    {
        double startSeconds;
        double dampSeconds; // when the player's hand or the next pick stops the string
        double frequencyHz;
        double decaySeconds; // how long the string would ring on its own (to -60 dB)
        float peak;
        double roughness; // noise in the pluck's shape: a hard pick is rougher than a soft one
    };

    constexpr double e2 = 82.41, b2 = 123.47, e3 = 164.81, a3 = 220.0, b3 = 246.94, d4 = 293.66, e4 = 329.63,
                     g4 = 392.0;
    constexpr double muteSeconds = 14.0;
    // The chord's strum, a little after a whole second (where nobody lines it up), low string to high 15 ms apart.
    constexpr double strumSeconds = 15.5043, chordMuteSeconds = 22.0;
    constexpr double totalSeconds = 25.0;

    // A staccato picked passage (each note stopped early, so it never settles), a held A3, the same A3 picked
    // again, then G4: 392 / 220 = 1.78, outside the lock range of one note, still sounding when the palm mutes it (a
    // note left to die away into the floor would keep its feedback going). After the floor alone, an E5 power
    // chord held to ring and muted; then the floor again.
    constexpr Note score[] = {
        { 0.00, 0.07, e3, 1.0, 0.34f, 0.14 },
        { 0.25, 0.32, a3, 1.0, 0.30f, 0.14 },
        { 0.50, 0.57, b3, 1.0, 0.36f, 0.14 },
        { 0.75, 0.82, d4, 1.0, 0.30f, 0.14 },
        { 1.00, 1.07, e4, 1.0, 0.36f, 0.14 },
        { 2.00, 7.25, a3, 14.0, 0.40f, 0.11 },
        { 7.25, 10.25, a3, 14.0, 0.42f, 0.12 },
        { 10.25, muteSeconds, g4, 40.0, 0.40f, 0.11 },
        { strumSeconds, chordMuteSeconds, e2, 40.0, 0.24f, 0.12 },
        { strumSeconds + 0.015, chordMuteSeconds, b2, 36.0, 0.20f, 0.12 },
        { strumSeconds + 0.030, chordMuteSeconds, e3, 32.0, 0.18f, 0.12 },
    };
    constexpr double dampTimeConstant = 0.012; // a damped string is gone within a tenth of a second
} // namespace

DemoPhrase makeDemoPhrase (double sampleRate)
{
    DemoPhrase phrase;
    phrase.signal.sampleRate = sampleRate;
    phrase.signal.samples.assign (static_cast<size_t> (totalSeconds * sampleRate), 0.0f);
    auto& out = phrase.signal.samples;

    const auto toSample = [sampleRate] (double seconds) { return static_cast<int> (seconds * sampleRate); };
    const auto dampFactor = static_cast<float> (std::exp (-1.0 / (dampTimeConstant * sampleRate)));
    const int dampLength = toSample (dampTimeConstant * 12.0); // -104 dB

    for (size_t i = 0; i < std::size (score); ++i)
    {
        const auto& note = score[i];
        const int start = toSample (note.startSeconds);
        const int damp = toSample (note.dampSeconds);
        const int length = std::min (damp + dampLength, static_cast<int> (out.size())) - start;

        signals::PluckSettings settings;
        settings.sampleRate = sampleRate;
        settings.seconds = static_cast<double> (length + 1) / sampleRate;
        settings.decaySeconds = note.decaySeconds;
        settings.noiseAmount = note.roughness;
        settings.peak = note.peak;
        settings.seed = static_cast<std::uint32_t> (i + 1);
        const auto string = signals::makePluck (note.frequencyHz, settings);

        float gain = 1.0f;
        for (int n = 0; n < std::min (length, static_cast<int> (string.size())); ++n)
        {
            if (start + n >= damp)
                gain *= dampFactor;
            out[static_cast<size_t> (start + n)] += gain * string[static_cast<size_t> (n)];
        }
    }

    // The DI's own floor under everything, as a real guitar has: hiss and mains hum between the notes.
    const auto floor = signals::makeNoiseFloor (static_cast<int> (out.size()), sampleRate);
    for (size_t n = 0; n < out.size(); ++n)
        out[n] += floor[n];

    phrase.marks = { { 0.0, "picked passage" },      { 2.0, "held A3" },      { 7.25, "re-pluck" },
                     { 10.25, "note change to G4" }, { muteSeconds, "mute" }, { strumSeconds, "held E5 chord" },
                     { chordMuteSeconds, "mute" } };
    return phrase;
}
} // namespace feedback::render
