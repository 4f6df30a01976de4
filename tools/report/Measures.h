// The figures the sound report reads off one phrase rendered through one program.
#pragma once

#include "OfflineRenderer.h"
#include "ReportPhrases.h"

#include <limits>
#include <optional>

namespace feedback::report
{
// A time that never came: the state was not reached while it could count.
inline constexpr double never = std::numeric_limits<double>::infinity();

// Each figure is absent where the phrase has nothing to measure it on (the table shows "—").
struct Figures
{
    std::optional<double> pluckToSustainSeconds;    // from the held note's pluck, while it is held; or `never`
    std::optional<double> lockOffCents;             // median distance of the lock from the held note in Sustain
    std::optional<double> startPeakOverDry;         // first 60 ms of the new note, output peak / dry peak
    std::optional<double> startPeakOverSilentFloor; // the same peak / the same phrase's over digital silence
    std::optional<double> largestTailRiseDb;        // of the heard wet, once a fade began, until the next note
    std::optional<double> muteToIdleSeconds;        // from the first mute, before the next note; or `never`
    std::optional<double> muteWatchSeconds;         // from the first mute to the next note: how long Idle can be seen
    bool fadingAtNextNote = false;                  // still in Decay when the next note came
    std::optional<double> floorToDecaySeconds;      // from a ringing note reaching the floor; or `never`
    std::optional<double> floorToIdleSeconds;       // likewise, to Idle before the next note; or `never`
    std::optional<double> ringingWetDb;             // heard wet RMS in the second before the note neared the floor
    std::optional<double> wetAfterRingDb;           // heard wet RMS half a second long, 6 s after it reached the floor
    std::optional<double> lockOnNoteShare;          // of its Sustain while it stood clear, locked on it (0..1)
    std::optional<bool> fedBackWhileBusy;           // Rising or Sustain during the run or the chugs
    std::optional<double> widestBusyLockStepCents;  // the lock's largest move from one such block to the next
    std::optional<int> chordLockMoves;              // moves of the lock to another note while the chord fed back
    std::optional<double> lockOnChordShare;         // of those blocks, locked on a note of the chord (0..1)
    int samplesBeyondFullScale = 0;                 // |output| > 1
};

// A lock this close to the held note, either way, counts as on it.
inline constexpr double onNoteCents = 50.0;

// A lock this far from the note it was on has moved to another note: a string's pitch wavers by a few tens of
// cents while it rings beside others, and the lock follows it.
inline constexpr double otherNoteCents = 150.0;

// How long after the note reached the floor the wet is heard again.
inline constexpr double wetAfterRingDelaySeconds = 6.0;

// `overFloor` and `overSilence` are renders of the phrase's two versions through the same program, at the
// given mix (the output stage is undone to find the wet part; the factory programs all have 0 dB output).
Figures measure (const ReportPhrase& phrase, const render::Rendering& overFloor, const render::Rendering& overSilence,
                 float mix);
} // namespace feedback::report
