// Keeps a stored value that is not a number out of the parameters when a saved state is read.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace feedback::plugin
{
// Removes every stored value of a parameter that is not a number, so the parameter returns to its default. A
// child whose id names no parameter (one of a later version's) is left as it is, to be saved again unchanged.
void forgetValuesThatAreNotANumber (juce::ValueTree& state, const juce::AudioProcessorValueTreeState& parameters);
} // namespace feedback::plugin
