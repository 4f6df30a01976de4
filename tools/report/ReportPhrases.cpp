// Five short phrases, each a way a guitarist really plays into the plug-in, each ending with a mute, three
// seconds of the DI's own floor and a new note: where a stale tail would burst out.
#include "ReportPhrases.h"

#include "signals/RealisticSignals.h"

#include <functional>

namespace feedback::report
{
namespace
{
    using signals::DiPhrase;

    constexpr double e2 = 82.41, g3 = 196.0, a3 = 220.0, c4 = 261.63, d4 = 293.66, e3 = 164.81;
    constexpr double phraseSeconds = 15.0;

    // After the playing: the mute, three seconds of floor, a new note held for two seconds, a last mute.
    constexpr double muteAt = 6.5, restartAt = 9.5, lastMuteAt = 11.5;

    // Busy playing from 0.3 s to 3.5 s that must not feed back, then a note held from 3.6 s that should.
    void busyThenHeld (ReportPhrase& r, const char* busyName, const char* heldName)
    {
        r.busyFromSeconds = 0.3;
        r.busyToSeconds = 3.5;
        r.heldPluckSeconds = 3.6;
        r.marks.push_back ({ 0.3, busyName });
        r.marks.push_back ({ 3.6, heldName });
    }

    ReportPhrase makePhrase (double sampleRate, std::string id, std::string title, double restartHz,
                             const std::function<void (DiPhrase&, ReportPhrase&)>& play)
    {
        ReportPhrase phrase;
        phrase.id = std::move (id);
        phrase.title = std::move (title);

        DiPhrase playing (sampleRate, phraseSeconds);
        play (playing, phrase);
        playing.damp (muteAt).pluck (restartAt, restartHz, 3.0, 0.4f, 10.0, 9).damp (lastMuteAt);
        phrase.muteSeconds = { muteAt, lastMuteAt };
        phrase.restartSeconds = restartAt;
        phrase.marks.push_back ({ muteAt, "mute" });
        phrase.marks.push_back ({ restartAt, "new note over the floor" });
        phrase.marks.push_back ({ lastMuteAt, "mute" });

        phrase.overSilence = { playing.signal(), sampleRate };
        playing.addFloor();
        phrase.overFloor = { playing.signal(), sampleRate };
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
                                       r.marks.push_back ({ 0.5, "A3 held" });
                                   }));

    phrases.push_back (makePhrase (sampleRate, "low-e-vibrato", "Low E2, weak fundamental, vibrato", e2,
                                   [sampleRate] (DiPhrase& p, ReportPhrase& r)
                                   {
                                       addHeldNote (p, sampleRate, e2, signals::vibrato (25.0, 5.5, 2.0), 0.3);
                                       r.heldPluckSeconds = 0.5;
                                       r.marks.push_back ({ 0.5, "E2 held" });
                                       r.marks.push_back ({ 2.5, "vibrato" });
                                   }));

    phrases.push_back (makePhrase (sampleRate, "bend", "G3 bent up a whole tone and held", d4,
                                   [sampleRate] (DiPhrase& p, ReportPhrase& r)
                                   {
                                       addHeldNote (p, sampleRate, g3, signals::bend (200.0, 1.0), 1.0);
                                       r.heldPluckSeconds = 0.5;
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
                                   }));

    return phrases;
}
} // namespace feedback::report
