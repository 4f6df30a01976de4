// The processor as Tolvane.clap creates it: the shared processor with the CLAP's preset-load extension, which
// the wrapper offers a processor that asks for it. A host loads the factory programs that the preset-discovery
// factory (FactoryPresetDiscovery.cpp) listed, on its main thread, as it would select a VST3 program.
#include "plugin/PluginProcessor.h"
#include "plugin/clap/FactoryPresetKeys.h"

#include <clap-juce-extensions/clap-juce-extensions.h>

namespace feedback::plugin
{
namespace
{
    class ClapPluginProcessor final : public PluginProcessor,
                                      public clap_juce_extensions::clap_juce_audio_processor_capabilities
    {
    public:
        bool supportsPresetLoad() const noexcept override
        {
            return true;
        }

        bool presetLoadFromLocation (uint32_t locationKind, const char* location, const char* loadKey) noexcept override
        {
            const auto program = factoryProgramForPreset (locationKind, location, loadKey);
            if (!program)
            {
                reportPresetLoadError (locationKind, location, loadKey, 0, "Tolvane has no such factory program");
                return false;
            }
            setCurrentProgram (*program);
            return true;
        }
    };
} // namespace
} // namespace feedback::plugin

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new feedback::plugin::ClapPluginProcessor();
}
