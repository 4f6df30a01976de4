// Keeps a stored value that is not a number out of the parameters when a saved state is read.
#include "plugin/SavedStateChecks.h"

#include <cmath>

namespace feedback::plugin
{
// A stored "nan" would pass through the parameter's range limits unchanged; such a parameter
// returns to its default, as if its value were missing.
void forgetValuesThatAreNotANumber (juce::ValueTree& state, const juce::AudioProcessorValueTreeState& parameters)
{
    const juce::Identifier idProperty{ "id" }, value{ "value" };
    for (auto child : state)
        if (child.hasProperty (value) && std::isnan (static_cast<double> (child[value]))
            && parameters.getParameter (child[idProperty].toString()) != nullptr)
            child.removeProperty (value, nullptr);
}
} // namespace feedback::plugin
