// Builds the parameter layout from the parameter table.
#include "plugin/Parameters.h"

namespace feedback::plugin
{
// Walks the table once and adds one parameter object per row, so table order becomes host order.
// The processor later looks each up by id and casts it to the type chosen here.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& spec : parameterSpecs)
    {
        const juce::ParameterID id{ spec.id, parameterVersionHint };

        if (spec.isChoice)
        {
            // The default is an item index, so 0.0 selects "Natural"; start, end, step and skew go
            // unread here.
            layout.add (std::make_unique<juce::AudioParameterChoice> (id, spec.name, harmonicModeNames,
                                                                      juce::roundToInt (spec.defaultValue)));
            continue;
        }

        // A skew below 1 gives low values more travel: Attack at half travel is 0.05 + 7.95 *
        // 0.5^(1/0.4), about 1.46 s.
        const juce::NormalisableRange<float> range{ spec.start, spec.end, spec.step, spec.skew };
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            id, spec.name, range, spec.defaultValue, juce::AudioParameterFloatAttributes().withLabel (spec.label)));
    }

    return layout;
}
} // namespace feedback::plugin
