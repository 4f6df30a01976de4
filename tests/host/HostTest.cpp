// Loads the built Tolvane.vst3 through JUCE's VST3 hosting, as a host does, and checks what a host sees.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadTolvane (juce::PluginDescription* descriptionOut = nullptr)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, TOLVANE_VST3_PATH);
    if (found.size() != 1)
        return nullptr;

    if (descriptionOut != nullptr)
        *descriptionOut = *found[0];

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

class HostedTolvane : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plugin = loadTolvane (&description);
        ASSERT_NE (plugin, nullptr) << "could not load " << TOLVANE_VST3_PATH;
    }

    juce::AudioProcessorParameter* parameterNamed (const juce::String& name)
    {
        for (auto* parameter : plugin->getParameters())
            if (parameter->getName (100) == name)
                return parameter;
        return nullptr;
    }

    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

TEST_F (HostedTolvane, DescribesItself)
{
    EXPECT_EQ (description.name, "Tolvane");
    EXPECT_EQ (description.manufacturerName, "KESTRIN");
    EXPECT_EQ (description.version, "1.0.0");
    EXPECT_EQ (description.category, "Fx|Distortion");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);

    EXPECT_EQ (plugin->getName(), "Tolvane");
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 1);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 1);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_NEAR (plugin->getTailLengthSeconds(), 2.0, 1e-9);
}

TEST_F (HostedTolvane, ListsElevenParametersInOrderBeforeJucesOwn)
{
    const std::pair<const char*, const char*> expected[] = {
        { "Feedback Amount", "" }, { "Sensitivity", "" }, { "Attack", "s" },       { "Release", "s" },
        { "Harmonic Mode", "" },   { "Mix", "" },         { "Output Gain", "dB" }, { "Gate Threshold", "dB" },
        { "Stability", "" },       { "Growl", "" },       { "Wander", "" },
    };

    const auto& parameters = plugin->getParameters();
    ASSERT_GE (parameters.size(), 11);
    for (int i = 0; i < 11; ++i)
    {
        EXPECT_EQ (parameters[i]->getName (100), expected[i].first) << "parameter " << i;
        EXPECT_EQ (parameters[i]->getLabel(), expected[i].second) << "parameter " << i;
        EXPECT_TRUE (parameters[i]->isAutomatable()) << "parameter " << i;
    }
    for (int i = 11; i < parameters.size(); ++i)
        EXPECT_TRUE (parameters[i]->getName (100).containsIgnoreCase ("bypass")
                     || parameters[i]->getName (100).containsIgnoreCase ("program"))
            << parameters[i]->getName (100);

    EXPECT_EQ (parameterNamed ("Mix")->getCurrentValueAsText(), "0.50");
    EXPECT_NEAR (parameterNamed ("Attack")->getValue(), 0.28673f, 1e-4f);
}

TEST_F (HostedTolvane, OffersTheFiveFactoryPrograms)
{
    const char* names[] = { "Natural Sustain", "Classic Rock Feedback", "Octave Squeal", "Harmonic Chaos",
                            "Ambient Drone" };
    ASSERT_EQ (plugin->getNumPrograms(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (plugin->getProgramName (i), names[i]);

    plugin->setCurrentProgram (2);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (parameterNamed ("Harmonic Mode")->getCurrentValueAsText(), "Octave");
}

TEST_F (HostedTolvane, StateRoundTripsThroughTheHost)
{
    parameterNamed ("Attack")->setValueNotifyingHost (0.5f);
    parameterNamed ("Gate Threshold")->setValueNotifyingHost (0.25f);
    parameterNamed ("Harmonic Mode")->setValueNotifyingHost (1.0f);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    auto other = loadTolvane();
    ASSERT_NE (other, nullptr);
    other->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    const auto& parameters = plugin->getParameters();
    const auto& restored = other->getParameters();
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ (restored[i]->getCurrentValueAsText(), parameters[i]->getCurrentValueAsText())
            << parameters[i]->getName (100);
    EXPECT_EQ (restored[2]->getCurrentValueAsText(), "1.46");
    EXPECT_EQ (restored[7]->getCurrentValueAsText(), "-50.0");
    EXPECT_EQ (restored[4]->getCurrentValueAsText(), "Upper Harmonic");
}

TEST_F (HostedTolvane, PassesTheDrySignalThroughTheOutputStage)
{
    parameterNamed ("Mix")->setValueNotifyingHost (0.0f);
    plugin->setPlayConfigDetails (1, 1, 48000.0, 256);
    plugin->prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (1, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 4; ++block)
    {
        for (int i = 0; i < 256; ++i)
            buffer.setSample (0, i, 0.3f);
        plugin->processBlock (buffer, midi);
    }

    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR (buffer.getSample (0, i), 0.29606f, 1e-5f) << "sample " << i;
    plugin->releaseResources();
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
