// The built-in demo: a synthesised DI guitar phrase that shows every stage of the feedback engine.
#pragma once

#include "AudioFiles.h"

#include <string>
#include <vector>

namespace feedback::render
{
// A moment in the phrase worth labelling on the plot.
struct PhraseMark
{
    double seconds;
    std::string text;
};

struct DemoPhrase
{
    MonoSignal signal;
    std::vector<PhraseMark> marks;
};

// A picked passage, a held note, a re-pluck of it, a change to a note outside the lock range, a mute and silence.
DemoPhrase makeDemoPhrase (double sampleRate = 48000.0);
} // namespace feedback::render
