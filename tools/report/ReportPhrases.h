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
    std::vector<double> muteSeconds;
    double restartSeconds = -1.0;  // a phrase start after a tail has rung out over the floor
    double busyFromSeconds = -1.0; // fast playing that must not feed back; < 0: none
    double busyToSeconds = -1.0;
};

std::vector<ReportPhrase> makeReportPhrases (double sampleRate = 48000.0);
} // namespace feedback::report
