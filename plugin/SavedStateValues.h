// Puts every parameter's current value into the tree a saved state is written from.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace feedback::plugin
{
// Gives each parameter's PARAM child in the state (a copy of the parameter state's tree) the parameter's
// current value in its own units; a parameter holding a value that is not a number gets its default, the value
// it restores to. JUCE's parameter state writes a value into its tree only when the parameter changed since
// the tree was last brought up to date, so after a restore its tree can lack values, or keep ones the
// parameter never took (out of its range, or not numbers), that a saved project must not lose.
void writeCurrentValues (juce::ValueTree& state, const juce::AudioProcessorValueTreeState& parameters);
} // namespace feedback::plugin
