// One picture of a render: input and output waveforms, the output's spectrogram, the feedback state over time
// with the feedback level, and the pitch track.
#pragma once

#include "DemoPhrase.h"
#include "OfflineRenderer.h"

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

namespace feedback::render
{
struct PlotContent
{
    const MonoSignal& input;
    const Rendering& rendering;
    std::string title;
    std::string subtitle;
    std::vector<PhraseMark> marks;
};

inline constexpr int plotWidth = 1600;
inline constexpr int plotHeight = 1180;

juce::Image drawPlot (const PlotContent& content);

// PNG of drawPlot, written atomically.
void writePlot (const juce::File& file, const PlotContent& content);
} // namespace feedback::render
