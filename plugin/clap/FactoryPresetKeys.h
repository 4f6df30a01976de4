// How a CLAP host names a factory program: a preset inside the plug-in (no file), whose load key is the
// program's name. Hosts keep the key in their projects, and a name never changes, where an index would if a
// program were added.
#pragma once

#include "plugin/FactoryPrograms.h"

#include <clap/clap.h>

#include <cstring>
#include <optional>

namespace feedback::plugin
{
inline const char* factoryPresetLoadKey (const FactoryProgram& program) noexcept
{
    return program.name;
}

// The index of the factory program a preset location and load key name, if they name one.
inline std::optional<int> factoryProgramForPreset (uint32_t locationKind, const char* location,
                                                   const char* loadKey) noexcept
{
    if (locationKind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || location != nullptr || loadKey == nullptr)
        return std::nullopt;
    for (size_t i = 0; i < factoryPrograms.size(); ++i)
        if (std::strcmp (factoryPresetLoadKey (factoryPrograms[i]), loadKey) == 0)
            return static_cast<int> (i);
    return std::nullopt;
}
} // namespace feedback::plugin
