// The plug-in's own saved state with the given parameter values, as the hosts and the Standalone keep it:
//   tolvane_saved_state_writer lv2 FOLDER PARAMETER_ID=VALUE...
//       an LV2 host's saved state, FOLDER/state.ttl (jalv loads it with -l)
//   tolvane_saved_state_writer base64 PARAMETER_ID=VALUE...
//       the state in JUCE's base64, the form the Standalone keeps in its settings file ("filterState"), and
//       an LV2 host's state property
//   tolvane_saved_state_writer qtractor PARAMETER_ID=VALUE...
//       the state as Qtractor keeps a VST3's or a CLAP's in its session file (its "state" config item)
// Values are in the parameters' own units (the harmonic mode as its item index).
#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged && ranged->paramID == id)
            return ranged;
    return nullptr;
}

// The processor's state after each "id=value" setting, in JUCE's base64; empty if a setting names no parameter.
juce::String stateWith (const juce::StringArray& settings)
{
    feedback::plugin::PluginProcessor processor;
    for (const auto& setting : settings)
    {
        auto* parameter = findParameter (processor, setting.upToFirstOccurrenceOf ("=", false, false));
        if (parameter == nullptr || !setting.contains ("="))
        {
            std::cerr << "no parameter for " << setting << "\n";
            return {};
        }
        parameter->setValueNotifyingHost (
            parameter->convertTo0to1 (setting.fromFirstOccurrenceOf ("=", false, false).getFloatValue()));
    }
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state.toBase64Encoding();
}

// Qt's qCompress (the length, 32 bits big-endian, then the bytes in zlib's format) in standard base64.
juce::String qtractorConfig (const juce::String& pluginState)
{
    juce::MemoryBlock bytes;
    bytes.fromBase64Encoding (pluginState);
    juce::MemoryOutputStream compressed;
    compressed.writeIntBigEndian (static_cast<int> (bytes.getSize()));
    {
        juce::GZIPCompressorOutputStream zlib (compressed, 9); // no window bits given: zlib's format, not gzip's
        zlib.write (bytes.getData(), bytes.getSize());
    }
    return juce::Base64::toBase64 (compressed.getData(), compressed.getDataSize());
}

// JUCE's LV2 client keeps the whole state as one string property, the plug-in's state in JUCE's base64.
juce::String lv2StateTurtle (const juce::String& pluginState)
{
    const juce::String pluginUri = "https://kestrin.audio/plugins/tolvane";
    return "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
           "<>\n\ta pset:Preset ;\n\tlv2:appliesTo <"
           + pluginUri + "> ;\n\tstate:state [\n\t\t<" + pluginUri + ":StateString> \"" + pluginState + "\"\n\t] .\n";
}
} // namespace

int main (int argc, char** argv)
{
    const juce::StringArray arguments (argv + 1, argc - 1);
    const bool asLv2 = arguments[0] == "lv2" && arguments.size() >= 2;
    if (!asLv2 && arguments[0] != "base64" && arguments[0] != "qtractor")
    {
        std::cerr
            << "usage: " << argv[0]
            << " lv2 FOLDER PARAMETER_ID=VALUE... | base64 PARAMETER_ID=VALUE... | qtractor PARAMETER_ID=VALUE...\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto state = stateWith (juce::StringArray (arguments.strings.begin() + (asLv2 ? 2 : 1), //
                                                     arguments.size() - (asLv2 ? 2 : 1)));
    if (state.isEmpty())
        return 2;

    if (!asLv2)
    {
        std::cout << (arguments[0] == "qtractor" ? qtractorConfig (state) : state) << "\n";
        return 0;
    }
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[1]);
    if (!folder.createDirectory() || !folder.getChildFile ("state.ttl").replaceWithText (lv2StateTurtle (state)))
    {
        std::cerr << "cannot write " << folder.getFullPathName() << "/state.ttl\n";
        return 1;
    }
    return 0;
}
