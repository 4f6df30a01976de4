// The preset-discovery factory that Tolvane.clap exports beside its plug-in factory: one provider, which lists
// the five factory programs as presets inside the plug-in for a host's preset browser. The wrapper hands this
// file every factory id it does not know itself.
#include "plugin/clap/FactoryPresetKeys.h"

#include <juce_core/juce_core.h>

#include <cstring>

namespace feedback::plugin
{
namespace
{
    // describeProvider hands out this object's address and each created provider points to it, so
    // it has to outlive them all. Its id is the one createProvider accepts.
    const clap_preset_discovery_provider_descriptor_t providerDescriptor{
        CLAP_VERSION_INIT, CLAP_ID ".factory-programs", JucePlugin_Name " factory programs", JucePlugin_Manufacturer
    };

    // One provider per indexer that asks; it only needs to know whom to declare its location to.
    struct FactoryProgramProvider
    {
        // The struct the host holds. Its provider_data points back to the enclosing object, which
        // is how the callbacks reach the indexer.
        clap_preset_discovery_provider_t provider;
        // Belongs to the host; destroy leaves it alone.
        const clap_preset_discovery_indexer_t* indexer;
    };

    // Valid only for a provider from createProvider, which sets provider_data.
    const FactoryProgramProvider& self (const clap_preset_discovery_provider_t* provider)
    {
        return *static_cast<const FactoryProgramProvider*> (provider->provider_data);
    }

    bool declareLocation (const clap_preset_discovery_provider_t* provider)
    {
        const auto* indexer = self (provider).indexer;
        // The null location must stay in step with listPrograms and factoryProgramForPreset, which
        // both refuse any other.
        const clap_preset_discovery_location_t programs{ CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT,
                                                         providerDescriptor.name, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN,
                                                         nullptr };
        return indexer->declare_location (indexer, &programs);
    }

    // Frees the whole object, including the struct the argument points to, so the host's pointer
    // is dead afterwards.
    void destroy (const clap_preset_discovery_provider_t* provider)
    {
        delete &self (provider);
    }

    bool listPrograms (const clap_preset_discovery_provider_t*, uint32_t locationKind, const char* location,
                       const clap_preset_discovery_metadata_receiver_t* receiver)
    {
        if (locationKind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || location != nullptr)
            return false;

        const clap_universal_plugin_id_t plugin{ "clap", CLAP_ID };
        for (const auto& program : factoryPrograms)
        {
            // Opens a preset; the two calls below then describe the one just opened, so they must
            // follow it. If the receiver declines, the listing ends early but still returns true.
            if (!receiver->begin_preset (receiver, program.name, factoryPresetLoadKey (program)))
                break;
            receiver->add_plugin_id (receiver, &plugin);
            receiver->set_flags (receiver, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
        }
        return true;
    }

    const void* noExtension (const clap_preset_discovery_provider_t*, const char*)
    {
        return nullptr;
    }

    uint32_t providerCount (const clap_preset_discovery_factory_t*)
    {
        return 1;
    }

    const clap_preset_discovery_provider_descriptor_t* describeProvider (const clap_preset_discovery_factory_t*,
                                                                         uint32_t index)
    {
        // Index 0 is the only valid one, matching the count of 1 from providerCount.
        return index == 0 ? &providerDescriptor : nullptr;
    }

    const clap_preset_discovery_provider_t* createProvider (const clap_preset_discovery_factory_t*,
                                                            const clap_preset_discovery_indexer_t* indexer,
                                                            const char* providerId)
    {
        if (indexer == nullptr || providerId == nullptr || std::strcmp (providerId, providerDescriptor.id) != 0)
            return nullptr;
        // Ownership passes to the host, which gives it up by calling the provider's destroy.
        auto* created = new FactoryProgramProvider{ { &providerDescriptor, nullptr, declareLocation, destroy,
                                                      listPrograms, noExtension },
                                                    indexer };
        // Set after construction because it is the object's own address; a copy of the object
        // would still point to the first one.
        created->provider.provider_data = created;
        return &created->provider;
    }

    const clap_preset_discovery_factory_t presetDiscoveryFactory{ providerCount, describeProvider, createProvider };
} // namespace
} // namespace feedback::plugin

const void* JUCE_CALLTYPE clapJuceExtensionCustomFactory (const char* factoryId)
{
    // Both ids lead to the same factory, so a host that knows only the compatibility id finds the
    // presets too.
    if (std::strcmp (factoryId, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0
        || std::strcmp (factoryId, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0)
        return &feedback::plugin::presetDiscoveryFactory;
    return nullptr;
}
