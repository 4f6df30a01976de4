// Keeps a stored value that is not a number out of the parameters when a saved state is read.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace feedback::plugin
{
// Removes every stored value that is not a number, so its parameter returns to its default.
void forgetValuesThatAreNotANumber (juce::ValueTree& state);
} // namespace feedback::plugin
