// The built bundles loaded as a host loads them, through JUCE's VST3 and LV2 hosting: shared by the host tests
// and the benchmark that opens editors in a busy host.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>

namespace feedback::test
{
// The one plug-in in the bundle at `path`, the way a host scans and instantiates it; why it failed in `error`.
inline std::unique_ptr<juce::AudioPluginInstance> instantiate (juce::AudioPluginFormat& format,
                                                               const juce::String& path,
                                                               juce::PluginDescription* descriptionOut,
                                                               juce::String& error)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, path);
    if (found.size() != 1)
        return nullptr;

    if (descriptionOut != nullptr)
        *descriptionOut = *found[0];

    return format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
}

// The built bundle (or program), or the copy a test names in `variable`.
inline juce::String bundlePath (const char* variable, const char* built)
{
    const char* chosen = std::getenv (variable);
    return chosen != nullptr ? chosen : built;
}
} // namespace feedback::test
