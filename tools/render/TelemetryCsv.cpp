// CSV rows with fixed decimals, so files diff cleanly between runs.
#include "TelemetryCsv.h"

#include "AtomicFile.h"
#include "dsp/FeedbackState.h"

#include <cstdio>

namespace feedback::render
{
// Builds the telemetry table as one string in memory, a header and then a formatted row per block,
// and hands it to the atomic file writer in a single write.
std::string formatTelemetryRow (const BlockRecord& block)
{
    // The range check comes before the cast, so a state outside 0 to 5 is named "Unknown" while
    // its raw number still goes into the row.
    const auto name = block.state >= 0 && block.state <= 5
                          ? dsp::feedbackStateName (static_cast<dsp::FeedbackState> (block.state))
                          : "Unknown";
    char row[160];
    std::snprintf (row, sizeof (row), "%.6f,%d,%s,%.3f,%.4f,%.5f", block.startSeconds, block.state, name,
                   static_cast<double> (block.pitchHz), static_cast<double> (block.confidence),
                   static_cast<double> (block.level));
    return row;
}

void writeTelemetryCsv (const juce::File& file, const Rendering& rendering)
{
    writeFileAtomically (file, "telemetry",
                         [&rendering] (juce::FileOutputStream& stream)
                         {
                             std::string text = std::string (telemetryCsvHeader) + "\n";
                             // The 48 bytes per row are only an estimate; longer rows just make
                             // the string grow again.
                             text.reserve (rendering.blocks.size() * 48 + text.size());
                             for (const auto& block : rendering.blocks)
                                 text += formatTelemetryRow (block) + "\n";
                             return stream.write (text.data(), text.size());
                         });
}
} // namespace feedback::render
