// Six short phrases, each a way a guitarist really plays into the plug-in. Five end with a mute, three seconds
// of the DI's own floor and a new note: where a stale tail would burst out. One lets its note die into the floor
// without a mute, as a player does at the end of a song, and then plays a new note after a long stretch of floor.
// Two more play sampled guitars, whose notes fade as real strings do: a clip that starts on its pick and a long
// low note whose fundamental fades under its harmonics.
#include "ReportPhrases.h"

#include "RenderError.h"
#include "signals/RealisticSignals.h"
#include "signals/SampledGuitar.h"
#include "signals/ToneMeasures.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace feedback::report
{
namespace
{
    using signals::DiPhrase;

    constexpr double e2 = 82.41, d3 = 146.83, g3 = 196.0, a3 = 220.0, c4 = 261.63, d4 = 293.66, e3 = 164.81;
    constexpr double phraseSeconds = 15.0;

    // After the playing: the mute, three seconds of floor, a new note held for two seconds, a last mute.
    constexpr double muteAt = 6.5, restartAt = 9.5, newNoteSeconds = 2.0;

    // The floor after a note left to ring: Ambient Drone's 5 s release takes 23 s to bring its feedback amount
    // down to nothing, and every program should be seen reaching Idle before the next note.
    constexpr double floorAfterRingSeconds = 26.0;
    constexpr double afterLastMuteSeconds = 3.5;

    // Busy playing from 0.3 s to 3.5 s that must not feed back, then a note held from 3.6 s that should.
    void busyThenHeld (ReportPhrase& r, const char* busyName, const char* heldName)
    {
        r.busyFromSeconds = 0.3;
        r.busyToSeconds = 3.5;
        r.heldPluckSeconds = 3.6;
        r.marks.push_back ({ 0.3, busyName });
        r.marks.push_back ({ 3.6, heldName });
    }

    // The end every phrase shares: a new note over the floor, held for two seconds, then muted.
    void endWithNewNote (DiPhrase& playing, ReportPhrase& phrase, double startSeconds, double frequencyHz)
    {
        const double lastMuteAt = startSeconds + newNoteSeconds;
        playing.pluck (startSeconds, frequencyHz, 3.0, 0.4f, 10.0, 9).damp (lastMuteAt);
        phrase.muteSeconds.push_back (lastMuteAt);
        phrase.restartSeconds = startSeconds;
        phrase.marks.push_back ({ startSeconds, "new note over the floor" });
        phrase.marks.push_back ({ lastMuteAt, "mute" });
    }

    // The playing as it is, then with the DI's floor underneath.
    void keepBothVersions (DiPhrase& playing, ReportPhrase& phrase)
    {
        const double sampleRate = playing.getSampleRate();
        phrase.overSilence = { playing.signal(), sampleRate };
        playing.addFloor();
        phrase.overFloor = { playing.signal(), sampleRate };
    }

    // A held note (set up by `play`) muted at 6.5 s, then the shared end.
    ReportPhrase makePhrase (double sampleRate, std::string id, std::string title, double restartHz,
                             const std::function<void (DiPhrase&, ReportPhrase&)>& play)
    {
        ReportPhrase phrase;
        phrase.id = std::move (id);
        phrase.title = std::move (title);

        DiPhrase playing (sampleRate, phraseSeconds);
        play (playing, phrase);
        phrase.heldUntilSeconds = muteAt;
        playing.damp (muteAt);
        phrase.muteSeconds = { muteAt };
        phrase.marks.push_back ({ muteAt, "mute" });
        endWithNewNote (playing, phrase, restartAt, restartHz);
        keepBothVersions (playing, phrase);
        return phrase;
    }

    // When a note left to ring (timed from its start) last stood 10 dB above the floor (hiss at -60 dBFS RMS and
    // hum, -59.2 dBFS RMS together), and when its level then reached the floor's: the middles of 100 ms windows
    // stepped by 10 ms, their RMS against the floor's; the note's end where it never did.
    void timeAgainstFloor (ReportPhrase& phrase, const std::vector<float>& note, double pickSeconds, double sampleRate)
    {
        const auto floorSamples = signals::makeNoiseFloor (static_cast<int> (2.0 * sampleRate), sampleRate);
        const double floorDb = signals::rmsDbBetween (floorSamples, sampleRate, 0.0, 2.0);
        const double length = static_cast<double> (note.size()) / sampleRate;
        double clear = 0.0;
        for (double start = 0.0; start + 0.1 <= length; start += 0.01)
            if (signals::rmsDbBetween (note, sampleRate, start, start + 0.1) > floorDb + 10.0)
                clear = start + 0.05;
        double atFloor = length;
        for (double start = clear - 0.05; start + 0.1 <= length; start += 0.01)
            if (signals::rmsDbBetween (note, sampleRate, start, start + 0.1) <= floorDb)
            {
                atFloor = start + 0.05;
                break;
            }
        phrase.noteClearOfFloorSeconds = pickSeconds + clear;
        phrase.noteAtFloorSeconds = pickSeconds + atFloor;
        phrase.heldPluckSeconds = pickSeconds;
        phrase.heldUntilSeconds = phrase.noteAtFloorSeconds;
    }

    // D3 picked and left alone: it fades at about 6.8 dB/s from -15 dBFS RMS into the floor (hiss at -60 dBFS
    // RMS and hum, -59.2 dBFS RMS together), which it reaches six seconds later. The floor then runs on alone.
    ReportPhrase makeLetRingPhrase (double sampleRate)
    {
        ReportPhrase phrase;
        phrase.id = "let-ring";
        phrase.title = "D3 left to ring into the floor, no mute";

        constexpr double pluckAt = 0.5;
        signals::PluckSettings settings;
        settings.sampleRate = sampleRate;
        settings.seconds = 12.0; // by then it lies 40 dB under the floor
        settings.decaySeconds = 9.0;
        settings.peak = 0.4f;
        settings.seed = 6;
        const auto note = signals::makePluck (d3, settings);

        timeAgainstFloor (phrase, note, pluckAt, sampleRate);
        phrase.heldHz = d3;

        const double newNoteAt = std::ceil (phrase.noteAtFloorSeconds) + floorAfterRingSeconds;
        DiPhrase playing (sampleRate, newNoteAt + newNoteSeconds + afterLastMuteSeconds);
        playing.add (pluckAt, note).add (pluckAt, signals::makePickNoise (sampleRate, settings.peak, 106));
        phrase.marks.push_back ({ pluckAt, "D3 left to ring" });
        phrase.marks.push_back ({ phrase.noteAtFloorSeconds, "note at the floor's level" });
        endWithNewNote (playing, phrase, newNoteAt, a3);
        keepBothVersions (playing, phrase);
        return phrase;
    }

    // A six-second note from 0.5 s whose pitch follows a curve, with its pick click.
    void addHeldNote (DiPhrase& p, double sampleRate, double frequencyHz, const signals::PitchCurve& centsAt,
                      double fundamentalWeight)
    {
        signals::StringNoteSettings note;
        note.sampleRate = sampleRate;
        note.seconds = 6.0;
        note.decaySeconds = 20.0;
        note.fundamentalWeight = fundamentalWeight;
        p.add (0.5, signals::makeBendingString (frequencyHz, centsAt, note));
        p.add (0.5, signals::makePickNoise (sampleRate, note.peak));
    }
} // namespace

std::vector<ReportPhrase> makeReportPhrases (double sampleRate)
{
    std::vector<ReportPhrase> phrases;

    phrases.push_back (makePhrase (sampleRate, "held-a3", "Held A3", c4,
                                   [] (DiPhrase& p, ReportPhrase& r)
                                   {
                                       p.pluck (0.5, a3, 6.0, 0.4f, 20.0);
                                       r.heldPluckSeconds = 0.5;
                                       r.heldHz = a3;
                                       r.marks.push_back ({ 0.5, "A3 held" });
                                   }));

    phrases.push_back (makeLowStringPhrase (sampleRate));

    phrases.push_back (makePhrase (sampleRate, "bend", "G3 bent up a whole tone and held", d4,
                                   [sampleRate] (DiPhrase& p, ReportPhrase& r)
                                   {
                                       addHeldNote (p, sampleRate, g3, signals::bend (200.0, 1.0), 1.0);
                                       r.heldPluckSeconds = 0.5;
                                       r.heldHz = signals::semitonesAbove (g3, 2.0);
                                       r.marks.push_back ({ 0.5, "G3" });
                                       r.marks.push_back ({ 1.5, "bent to A3" });
                                   }));

    phrases.push_back (makePhrase (sampleRate, "fast-run", "Fast run, then a held A3", c4,
                                   [sampleRate] (DiPhrase& p, ReportPhrase& r)
                                   {
                                       // A minor pentatonic up and down, ten notes a second, twice.
                                       static constexpr double steps[] = { 0,  3,  5,  7, 10, 12, 15, 17,
                                                                           15, 12, 10, 7, 5,  3,  0,  -2 };
                                       std::vector<double> notes;
                                       for (int twice = 0; twice < 2; ++twice)
                                           for (const double step : steps)
                                               notes.push_back (signals::semitonesAbove (a3, step));
                                       p.run (0.3, notes, 0.1);
                                       p.add (2.0, signals::makeFretSqueak (sampleRate, 0.05f));
                                       p.pluck (3.6, a3, 3.0, 0.4f, 20.0, 4);
                                       busyThenHeld (r, "fast run", "A3 held");
                                       r.heldHz = a3;
                                   }));

    phrases.push_back (makePhrase (sampleRate, "palm-mutes", "Palm-muted chugs, then a held E3", e3,
                                   [sampleRate] (DiPhrase& p, ReportPhrase& r)
                                   {
                                       for (int i = 0; i < 12; ++i)
                                           p.add (0.3 + 0.25 * i,
                                                  signals::makePalmMute (e2, sampleRate, i % 2 == 0 ? 0.5f : 0.35f,
                                                                         static_cast<std::uint32_t> (40 + i)));
                                       p.pluck (3.6, e3, 3.0, 0.4f, 20.0, 5);
                                       busyThenHeld (r, "palm mutes", "E3 held");
                                       r.heldHz = e3;
                                   }));

    phrases.push_back (makeLetRingPhrase (sampleRate));
    return phrases;
}

ReportPhrase makeLowStringPhrase (double sampleRate)
{
    return makePhrase (sampleRate, "low-e-vibrato", "Low E2, weak fundamental, vibrato", e2,
                       [sampleRate] (DiPhrase& p, ReportPhrase& r)
                       {
                           addHeldNote (p, sampleRate, e2, signals::vibrato (25.0, 5.5, 2.0), 0.3);
                           r.heldPluckSeconds = 0.5;
                           r.heldHz = e2;
                           r.marks.push_back ({ 0.5, "E2 held" });
                           r.marks.push_back ({ 2.5, "vibrato" });
                       });
}
} // namespace feedback::report

namespace feedback::report
{
namespace
{
    // Past the 10 ms floor segments and the blocks: where a pick lands when nobody lines it up.
    constexpr double offGridSeconds = 0.0043;

    // A soft pick on the clean electric, whose attack alone fills the clip's first floor segment; and a firm one
    // on the nylon string.
    constexpr double clipPeakDb = -27.0, longNotePeakDb = -20.0;

    // A sampled guitar's note from its pick on: held, let go and its release, scaled to the given peak.
    std::vector<float> sampledNote (int program, int midiNote, double holdSeconds, double peakDb, double sampleRate)
    {
        const auto rendered = signals::renderHeldNotes (program, { midiNote }, sampleRate, holdSeconds, 1.0);
        if (!rendered.error.empty())
            throw render::RenderError ("the sampled-guitar phrases were not played: " + rendered.error);
        if (rendered.sampleRate != sampleRate)
            throw render::RenderError ("fluidsynth rendered the sampled guitar at another rate");
        // The pick: the first sample clearly above the file's dither.
        const auto& samples = rendered.samples;
        const auto pick =
            std::find_if (samples.begin(), samples.end(), [] (float s) { return std::abs (s) > 1.0e-3f; });
        std::vector<float> note (pick, samples.end());
        float peak = 0.0f;
        for (const float s : note)
            peak = std::max (peak, std::abs (s));
        const float gain = signals::decibelsToAmplitude (peakDb) / std::max (peak, 1.0e-9f);
        for (float& s : note)
            s *= gain;
        return note;
    }

    // A sampled note picked at a sample, over a floor that starts at another (the clip's start, or the DI's) and
    // runs on until the slowest release has reached Idle; its version over digital silence has no floor at all.
    ReportPhrase sampledRingPhrase (std::string id, std::string title, const std::vector<float>& note, int midiNote,
                                    std::size_t floorFrom, std::size_t pickAt, double sampleRate)
    {
        ReportPhrase phrase;
        phrase.id = std::move (id);
        phrase.title = std::move (title);
        const double pickSeconds = static_cast<double> (pickAt) / sampleRate;
        timeAgainstFloor (phrase, note, pickSeconds, sampleRate);
        phrase.heldHz = signals::midiNoteFrequency (midiNote);

        const auto length =
            static_cast<std::size_t> ((std::ceil (phrase.noteAtFloorSeconds) + floorAfterRingSeconds) * sampleRate);
        std::vector<float> playing (length, 0.0f);
        std::copy_n (note.begin(), std::min (note.size(), length - pickAt),
                     playing.begin() + static_cast<std::ptrdiff_t> (pickAt));
        phrase.overSilence = { playing, sampleRate };
        const auto floor = signals::makeNoiseFloor (static_cast<int> (length - floorFrom), sampleRate);
        for (std::size_t n = 0; n < floor.size(); ++n)
            playing[floorFrom + n] += floor[n];
        phrase.overFloor = { std::move (playing), sampleRate };
        phrase.marks.push_back ({ pickSeconds, "pick" });
        phrase.marks.push_back ({ phrase.noteAtFloorSeconds, "note at the floor's level" });
        return phrase;
    }

    // A chord of a sampled guitar strummed low to high, 15 ms a string, once and held or again every beat (a
    // second), for chordSeconds from its first strum a second into the DI's floor; scaled to the peak, then let go.
    ReportPhrase sampledChordPhrase (std::string id, std::string title, int program, std::vector<int> chord,
                                     bool everyBeat, double sampleRate)
    {
        constexpr double firstStrum = 1.0 + offGridSeconds, chordSeconds = 7.0, peakDb = -10.0, afterSeconds = 4.0;
        std::vector<signals::NoteEvent> events;
        for (double t = 0.0; t < chordSeconds - 0.5; t += everyBeat ? 1.0 : chordSeconds)
        {
            const auto strum = signals::strum (chord, t, everyBeat ? t + 1.0 : chordSeconds);
            events.insert (events.end(), strum.begin(), strum.end());
        }
        const auto rendered = signals::renderNotes (program, events, sampleRate, chordSeconds + afterSeconds);
        if (!rendered.error.empty())
            throw render::RenderError ("the sampled-guitar phrases were not played: " + rendered.error);
        if (rendered.sampleRate != sampleRate)
            throw render::RenderError ("fluidsynth rendered the sampled guitar at another rate");

        float peak = 0.0f;
        for (const float s : rendered.samples)
            peak = std::max (peak, std::abs (s));
        const float gain = signals::decibelsToAmplitude (peakDb) / std::max (peak, 1.0e-9f);
        const auto start = static_cast<std::size_t> (firstStrum * sampleRate);
        const auto length = start + static_cast<std::size_t> ((chordSeconds + afterSeconds) * sampleRate);
        std::vector<float> playing (length, 0.0f);
        for (std::size_t n = 0; n < rendered.samples.size() && start + n < length; ++n)
            playing[start + n] = gain * rendered.samples[n];

        ReportPhrase phrase;
        phrase.id = std::move (id);
        phrase.title = std::move (title);
        phrase.overSilence = { playing, sampleRate };
        const auto floor = signals::makeNoiseFloor (static_cast<int> (length), sampleRate);
        for (std::size_t n = 0; n < length; ++n)
            playing[n] += floor[n];
        phrase.overFloor = { std::move (playing), sampleRate };
        phrase.chordNotes = std::move (chord);
        phrase.chordFromSeconds = firstStrum;
        phrase.chordToSeconds = firstStrum + chordSeconds;
        for (double t = 0.0; t < chordSeconds - 0.5; t += everyBeat ? 1.0 : chordSeconds)
            phrase.marks.push_back ({ firstStrum + t, "strum" });
        phrase.marks.push_back ({ phrase.chordToSeconds, "let go" });
        return phrase;
    }
} // namespace

std::vector<ReportPhrase> makeSampledGuitarPhrases (double sampleRate)
{
    std::vector<ReportPhrase> phrases;

    // A clean electric A2 in a clip that starts on its pick after the host's digital silence: the clip's first
    // moments hold only the attack, no floor has been heard yet; then its own hiss and hum, into which it rings.
    constexpr int cleanElectric = 27, a2 = 45;
    const auto clipAt = static_cast<std::size_t> ((0.5 + offGridSeconds) * sampleRate);
    phrases.push_back (sampledRingPhrase (
        "clip-on-pick", "Sampled clean A2 (-27 dBFS) in a clip starting on its pick, let ring",
        sampledNote (cleanElectric, a2, 14.0, clipPeakDb, sampleRate), a2, clipAt, clipAt, sampleRate));

    // A nylon E2 picked after a second of the floor and held 13 s, while its sampled fundamental fades under its
    // harmonics: one string, one pitch for the feedback.
    constexpr int nylon = 24, e2Note = 40;
    const auto pickAt = static_cast<std::size_t> ((1.0 + offGridSeconds) * sampleRate);
    phrases.push_back (sampledRingPhrase (
        "long-sampled-note", "Sampled nylon E2 (-20 dBFS) held 13 s, its fundamental fading",
        sampledNote (nylon, e2Note, 13.0, longNotePeakDb, sampleRate), e2Note, 0, pickAt, sampleRate));

    // A power chord left to ring on the clean electric, and an open G major strummed on every beat on the steel
    // string: each must feed back on one of its notes and stay there.
    constexpr int steel = 25;
    phrases.push_back (sampledChordPhrase ("held-chord", "Sampled clean E5 power chord (-10 dBFS), held 7 s",
                                           cleanElectric, { 40, 47, 52 }, false, sampleRate));
    phrases.push_back (sampledChordPhrase ("strummed-chord",
                                           "Sampled steel open G major (-10 dBFS), strummed every beat for 7 s", steel,
                                           { 43, 47, 50, 55, 59, 67 }, true, sampleRate));
    return phrases;
}
} // namespace feedback::report
