// Puts every parameter's current value into the tree a saved state is written from.
#include "plugin/SavedStateValues.h"

#include <cmath>

namespace feedback::plugin
{
namespace
{
    float currentValue (const juce::RangedAudioParameter& parameter)
    {
        // Checked before the conversion, which would make an arbitrary item of a choice parameter's NaN.
        const float normalised = parameter.getValue();
        return parameter.convertFrom0to1 (std::isnan (normalised) ? parameter.getDefaultValue() : normalised);
    }
} // namespace

void writeCurrentValues (juce::ValueTree& state, const juce::AudioProcessorValueTreeState& parameters)
{
    const juce::Identifier parameterType{ "PARAM" }, idProperty{ "id" }, valueProperty{ "value" };
    for (auto child : state)
        if (child.hasType (parameterType))
            if (const auto* parameter = parameters.getParameter (child[idProperty].toString()))
                child.setProperty (valueProperty, currentValue (*parameter), nullptr);
}
} // namespace feedback::plugin
