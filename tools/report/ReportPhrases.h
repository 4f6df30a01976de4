// The fixed set of DI phrases the sound report plays through every factory program.
#pragma once

#include "AudioFiles.h"
#include "DemoPhrase.h"

#include <string>
#include <vector>

namespace feedback::report
{
struct ReportPhrase
{
    std::string id;                 // file-name stem
    std::string title;              // one line for the table and the plot
    render::MonoSignal overFloor;   // the playing over the DI's hiss and hum
    render::MonoSignal overSilence; // the same playing over digital silence
    std::vector<render::PhraseMark> marks;

    double heldPluckSeconds = -1.0; // the note held for feedback; < 0: none
    double heldUntilSeconds = -1.0; // the end of its hold: its mute, or its sinking into the floor
    double heldHz = 0.0;            // its pitch once settled (after any bend): where the feedback's lock belongs
    std::vector<double> muteSeconds;
    double restartSeconds = -1.0;  // a phrase start after a tail has rung out over the floor
    double busyFromSeconds = -1.0; // fast playing that must not feed back; < 0: none
    double busyToSeconds = -1.0;

    // A held note left to die into the floor without a mute, timed from the note and the floor as synthesised
    // (100 ms RMS against the floor's RMS); < 0: the phrase has none.
    double noteClearOfFloorSeconds = -1.0; // the last moment it stood 10 dB above the floor
    double noteAtFloorSeconds = -1.0;      // its level reaches the floor's

    // A chord held or strummed again every beat, from its first strum until it is let go; empty: none.
    std::vector<int> chordNotes; // MIDI notes, lowest string first
    double chordFromSeconds = -1.0;
    double chordToSeconds = -1.0;
};

// Every phrase, at one rate.
std::vector<ReportPhrase> makeReportPhrases (double sampleRate = 48000.0);

// Two notes of sampled guitars (rendered by fluidsynth from Debian's General MIDI sound font as the report runs),
// each left to ring into the floor: a clip that starts on its pick after the host's digital silence, and a long
// low note whose fundamental fades; then two chords, one held to ring and one strummed again every beat. Throws
// render::RenderError saying what is missing when fluidsynth or the sound font is not installed. Their renderings are
// not hashed: they follow the installed synthesiser and sound font.
std::vector<ReportPhrase> makeSampledGuitarPhrases (double sampleRate = 48000.0);

// The low E2 with a weak fundamental: the phrase the report also plays at high rates, where a low string's
// pitch is the hardest to find.
ReportPhrase makeLowStringPhrase (double sampleRate);
} // namespace feedback::report
