// The processor JUCE's VST3, LV2 and Standalone clients create. It has a file of its own: the CLAP defines its
// own (plugin/clap/ClapPluginProcessor.cpp), and the linker then takes this one from the shared code's archive
// for the other formats only.
#include "plugin/PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new feedback::plugin::PluginProcessor();
}
