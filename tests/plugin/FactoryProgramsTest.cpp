// Factory programs: loading, names, and what the host hears.
#include "plugin/FactoryPrograms.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace feedback::test
{
using plugin::PluginProcessor;

// A fresh processor for each program keeps values left by the previous one from hiding a parameter
// that loading failed to set. Values are compared by position, so the program's values,
// parameterSpecs and allParameterValues must share one order.
TEST (FactoryPrograms, LoadingSetsEveryParameterAndRemembersTheIndex)
{
    for (int index = 0; index < 5; ++index)
    {
        PluginProcessor processor;
        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), index);

        const auto& program = plugin::factoryPrograms[size_t (index)];
        const auto values = allParameterValues (processor);
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_FLOAT_EQ (values[i], program.values[i]) << program.name << " " << plugin::parameterSpecs[i].id;
    }
}

// JUCE brings its state tree up to date with the parameters only on a timer or when saving. Loading the same
// program right after the knobs moved, before any message loop ran, must still set every value and tell the
// host about each one.
TEST (FactoryPrograms, ReloadingRightAfterMovingParametersAppliesTheProgramAgain)
{
    // Collects the indices of parameters reported as changed. It is a set, so repeated reports of
    // one parameter count once and the size is the number of different parameters heard of.
    struct ChangeCounter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
        {
            changed.insert (index);
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override
        {
        }

        std::set<int> changed;
    };

    for (size_t index = 0; index < plugin::factoryPrograms.size(); ++index)
    {
        const auto& program = plugin::factoryPrograms[index];
        SCOPED_TRACE (program.name);
        PluginProcessor processor;
        processor.setCurrentProgram (static_cast<int> (index));
        for (size_t i = 0; i < plugin::parameterSpecs.size(); ++i)
        {
            const auto& spec = plugin::parameterSpecs[i];
            // Moves each parameter to a limit of its range that differs from the program's value:
            // normally the end, or the start when the program already sits at the end. Every
            // parameter then has a real change to undo on reload.
            setParameter (processor, spec.id, program.values[i] == spec.end ? spec.start : spec.end);
        }

        ChangeCounter counter;
        // Attached only after the moves, so the set holds nothing but the reload's own reports,
        // and detached while the counter still exists.
        processor.addListener (&counter);
        processor.setCurrentProgram (static_cast<int> (index));
        processor.removeListener (&counter);

        const auto values = allParameterValues (processor);
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_FLOAT_EQ (values[i], program.values[i]) << plugin::parameterSpecs[i].id;
        EXPECT_EQ (counter.changed.size(), plugin::parameterSpecs.size()) << "the host hears of every parameter";
    }
}

TEST (FactoryPrograms, OctaveSquealReadsAsTheHostShowsIt)
{
    PluginProcessor processor;
    processor.setCurrentProgram (2);

    auto* mode = processor.parameterState.getParameter ("harmonic_mode");
    EXPECT_EQ (mode->getCurrentValueAsText(), "Octave");
    // These values are read back in the parameter's own units, not normalised to 0..1, hence the
    // -35 below.
    EXPECT_FLOAT_EQ (getParameter (processor, "attack"), 0.15f);
    EXPECT_FLOAT_EQ (getParameter (processor, "gate_threshold"), -35.0f);

    setParameter (processor, "mix", 0.9f);
    EXPECT_EQ (processor.getCurrentProgram(), 2) << "editing a knob keeps the last loaded program";
}

TEST (FactoryPrograms, NamesAndOutOfRangeIndices)
{
    PluginProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 5);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    const char* names[] = { "Natural Sustain", "Classic Rock Feedback", "Octave Squeal", "Harmonic Chaos",
                            "Ambient Drone" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (processor.getProgramName (i), names[i]);

    // Valid indices are 0 to 4, so 5 is the first one past the end; -1 and the smallest int cover
    // the negative side. Each must give an empty name and leave program 0 selected.
    for (int index : { 5, 7, -1, std::numeric_limits<int>::min() })
    {
        EXPECT_EQ (processor.getProgramName (index), "");
        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), 0);
    }
    EXPECT_FLOAT_EQ (getParameter (processor, "mix"), 0.5f) << "defaults untouched by bad indices";

    // Renaming a factory program has no effect: the built-in name stays.
    processor.changeProgramName (1, "Mine");
    EXPECT_EQ (processor.getProgramName (1), "Classic Rock Feedback");
}
} // namespace feedback::test
