// The per-block telemetry as a CSV table.
#pragma once

#include "OfflineRenderer.h"

#include <juce_core/juce_core.h>

#include <string>

namespace feedback::render
{
inline constexpr const char* telemetryCsvHeader = "time_s,state,state_name,pitch_hz,confidence,level";

// One row per block after the header line; written atomically.
void writeTelemetryCsv (const juce::File& file, const Rendering& rendering);

std::string formatTelemetryRow (const BlockRecord& block);
} // namespace feedback::render
