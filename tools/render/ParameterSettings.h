// Sets the processor's parameters from the command line: a factory program first, then single values.
#pragma once

#include "plugin/PluginProcessor.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace feedback::render
{
// Index of the factory program named by its index (0..4) or its name (case ignored); throws RenderError.
int findProgram (const std::string& nameOrIndex);

// Sets one parameter from text in the parameter's own units (the harmonic mode also by name). A value outside
// the range is clamped with a warning; an unknown id or text that is not a number throws RenderError.
void applySetting (plugin::PluginProcessor& processor, const std::string& id, const std::string& valueText,
                   std::ostream& warnings);

// The programs and parameters as the help text lists them.
std::string describeProgramsAndParameters();
} // namespace feedback::render
