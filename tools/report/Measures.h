// The figures the sound report reads off one phrase rendered through one program.
#pragma once

#include "OfflineRenderer.h"
#include "ReportPhrases.h"

#include <optional>

namespace feedback::report
{
struct Figures
{
    std::optional<double> pluckToSustainSeconds; // absent: the held note never reached Sustain
    double startPeakOverDry = 0.0;               // first 60 ms of the new note, output peak / dry peak
    double startPeakOverSilentFloor = 0.0;       // the same peak / the same phrase's over digital silence
    double largestTailRiseDb = 0.0;              // after any mute, once the fade began
    std::optional<double> muteToIdleSeconds;     // first mute; absent: never Idle
    std::optional<bool> fedBackWhileBusy;        // Rising or Sustain during the run or the chugs
    int samplesBeyondFullScale = 0;              // |output| > 1
};

// `overFloor` and `overSilence` are renders of the phrase's two versions through the same program, at the
// given mix (the output stage is undone to find the wet part; the factory programs all have 0 dB output).
Figures measure (const ReportPhrase& phrase, const render::Rendering& overFloor, const render::Rendering& overSilence,
                 float mix);

// Limits a reader can trust at a glance: no burst at a phrase start, no tail that swells again.
inline constexpr double burstLimit = 1.1;
inline constexpr double tailRiseLimitDb = 1.0;

bool looksRight (const Figures& figures);
} // namespace feedback::report
