// The limits a row of the sound report must keep, and the verdict that names each limit a row breaks.
#pragma once

#include "Measures.h"
#include "ReportPhrases.h"
#include "plugin/FactoryPrograms.h"

#include <string>
#include <vector>

namespace feedback::report
{
// The program's values that set how fast its feedback may come and go.
struct ProgramPace
{
    double feedbackAmount = 0.5;
    double attackSeconds = 0.4;
    double releaseSeconds = 1.2;
};

// A factory program's value for the parameter of that identifier (throws std::out_of_range for none).
float programValue (const plugin::FactoryProgram& program, const char* parameterId);
ProgramPace paceOf (const plugin::FactoryProgram& program);

struct Limits
{
    double pluckToSustainSeconds = 2.0;        // most; the program's swell plus a second to arm
    double lockOffCents = 50.0;                // most, either way
    double startPeakOverDry = 1.0;             // most: a new note comes out no louder than it went in
    double startPeakOverSilentFloor = 1.1;     // most: no burst of the old note's tone
    double tailRiseDb = 1.0;                   // most: a fading tail never swells again
    double muteToIdleSeconds = 2.0;            // most; half a second to close the gate, then the release's fall
    double earliestFloorToDecaySeconds = -1.5; // Decay no sooner: the note still stood 10 dB above the floor
    double floorToDecaySeconds = 1.0;          // most
    double floorToIdleSeconds = 10.0;          // most; the program's release from its amount to silence
    double wetFallAfterRingDb = 10.0;          // least fall of the wet from while the note rang, unless it is quiet
    double lockOnNoteShare = 0.95;             // least share of a ringing note's Sustain locked on it
    int chordLockMoves = 1;                    // most: a chord's feedback settles on one of its notes
    double lockOnChordShare = 0.95;            // least share of a chord's feedback locked on one of its notes
};

// Under this the heard wet counts as gone, whatever it was before.
inline constexpr double quietWetDb = -80.0;

// The time for the feedback to fall through the release alone, from the program's amount to silence: the
// slowest fade the program may take, as when the floor keeps the gate open.
double releaseFallSeconds (const ProgramPace& pace);

// The limits for one phrase through a program of the given pace.
Limits limitsFor (const ReportPhrase& phrase, const ProgramPace& pace);

// Each limit the figures break, as the column's name, the figure and the limit; none when the row looks right.
std::vector<std::string> brokenLimits (const Figures& figures, const Limits& limits);

// "ok", or "CHECK: " followed by every broken limit.
std::string verdictOf (const Figures& figures, const Limits& limits);

// The mute-to-Idle figure as the table shows it: a time, "never", or the watch a tail still fading outlasted.
std::string muteToIdleText (const Figures& figures);

// Whether the run or the chugs fed back, with the lock's widest step: a fact, not judged.
std::string busyPlayingText (const Figures& figures);

// A chord's lock: how often it moved to another note, and its share on the chord's notes.
std::string chordLockText (const Figures& figures);
} // namespace feedback::report
