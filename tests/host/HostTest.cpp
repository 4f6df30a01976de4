// Loads the built Tolvane.vst3 and Tolvane.lv2 through JUCE's VST3 and LV2 hosting (the LV2 side reads the
// bundle's TTL with lilv), as a host does, and checks what a host sees and hears.
#include "editor/ProcessTree.h"
#include "editor/ScreenShots.h"
#include "host/EditorSpawnTest.h"
#include "host/HostScaleCases.h"
#include "host/PluginLoading.h"
#include "host/RunProgram.h"
#include "plugin/LaterVersionState.h"
#include "plugin/Parameters.h"
#include "signals/BasicSignals.h"
#include "ui/EditorSize.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
using feedback::test::coloursOnScreen;

std::unique_ptr<juce::AudioPluginInstance> loadFrom (juce::AudioPluginFormat& format, const juce::String& path,
                                                     juce::PluginDescription* descriptionOut)
{
    juce::String error;
    auto instance = feedback::test::instantiate (format, path, descriptionOut, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

using feedback::test::bundlePath;

std::unique_ptr<juce::AudioPluginInstance> loadTolvane (juce::PluginDescription* descriptionOut = nullptr)
{
    juce::VST3PluginFormat format;
    return loadFrom (format, bundlePath ("TOLVANE_VST3_BUNDLE", TOLVANE_VST3_PATH), descriptionOut);
}

std::unique_ptr<juce::AudioPluginInstance> loadTolvaneLv2 (juce::PluginDescription* descriptionOut = nullptr)
{
    juce::LV2PluginFormat format;
    return loadFrom (format, bundlePath ("TOLVANE_LV2_BUNDLE", TOLVANE_LV2_PATH), descriptionOut);
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (100) == name)
            return parameter;
    return nullptr;
}

using Loader = std::unique_ptr<juce::AudioPluginInstance> (*) (juce::PluginDescription*);

// A second instance given the first one's state, as a host does when it reopens a project.
std::unique_ptr<juce::AudioPluginInstance> reopen (juce::AudioPluginInstance& plugin, Loader load)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    auto other = load (nullptr);
    if (other != nullptr)
        other->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    return other;
}

template <Loader load>
class Hosted : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plugin = load (&description);
        ASSERT_NE (plugin, nullptr) << "could not load the plug-in";
    }

    juce::AudioProcessorParameter* parameterNamed (const juce::String& name)
    {
        return findParameter (*plugin, name);
    }

    std::unique_ptr<juce::AudioPluginInstance> reopened()
    {
        return reopen (*plugin, load);
    }

    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

using HostedTolvane = Hosted<loadTolvane>;
using HostedTolvaneLv2 = Hosted<loadTolvaneLv2>;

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
    auto other = reopened();
    ASSERT_NE (other, nullptr);

    const auto& parameters = plugin->getParameters();
    const auto& restored = other->getParameters();
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ (restored[i]->getCurrentValueAsText(), parameters[i]->getCurrentValueAsText())
            << parameters[i]->getName (100);
    EXPECT_EQ (restored[2]->getCurrentValueAsText(), "1.46");
    EXPECT_EQ (restored[7]->getCurrentValueAsText(), "-50.0");
    EXPECT_EQ (restored[4]->getCurrentValueAsText(), "Upper Harmonic");
}

// The processor's own state bytes inside a state of JUCE's VST3 hosting: its "IComponent" element holds them
// (base64), followed by the trailer JUCE's VST3 client adds behind them.
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), int (hostState.getSize())))
        if (const auto* element = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (element->getAllSubText());
    return component;
}

juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), int (hostState.getSize()));
    juce::MemoryBlock changed;
    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return changed;
    auto* element = xml->getChildByName ("IComponent");
    element->deleteAllTextElements();
    element->addTextElement (component.toBase64Encoding());
    juce::AudioProcessor::copyXmlToBinary (*xml, changed);
    return changed;
}

// The children of a later version's parameters, wrapped as a state with growl's value, and the check that a
// saved state holds each of them verbatim.
juce::MemoryBlock laterStateWithGrowl()
{
    juce::String children;
    for (const auto* child : feedback::test::laterVersionChildren)
        children << child;
    const auto xml = juce::parseXML ("<Tolvane>" + children + "<PARAM id=\"growl\" value=\"0.8\"/></Tolvane>");
    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary (*xml, bytes);
    return bytes;
}

void expectLaterChildrenIn (const juce::MemoryBlock& state)
{
    const std::string text (static_cast<const char*> (state.getData()), state.getSize());
    for (const auto* child : feedback::test::laterVersionChildren)
        EXPECT_NE (text.find (child), std::string::npos) << child << " is not in " << text;
}

// A saved project says how it sounded: a fresh instance saved once, then given a state that names growl
// alone (from an older project or another hand) and a later version's parameters, saves all eleven values
// next, each the value the host sees, and the later version's children as they were.
TEST_F (HostedTolvane, EverySavedStateHoldsAllElevenValues)
{
    juce::MemoryBlock first;
    plugin->getStateInformation (first);
    const auto restored = withComponentState (first, laterStateWithGrowl());
    ASSERT_GT (restored.getSize(), 0u);
    plugin->setStateInformation (restored.getData(), int (restored.getSize()));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    juce::MemoryBlock second;
    plugin->getStateInformation (second);
    const auto component = componentState (second);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), int (component.getSize()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Tolvane");
    for (const auto& spec : feedback::plugin::parameterSpecs)
    {
        SCOPED_TRACE (spec.id);
        const auto* child = xml->getChildByAttribute ("id", spec.id);
        ASSERT_NE (child, nullptr);
        ASSERT_TRUE (child->hasAttribute ("value"));
        const auto value = static_cast<float> (child->getDoubleAttribute ("value"));
        const juce::NormalisableRange<float> range{ spec.start, spec.end, spec.step, spec.skew };
        EXPECT_NEAR (range.convertTo0to1 (value), parameterNamed (spec.name)->getValue(), 1e-6f);
        EXPECT_NEAR (value, juce::String (spec.id) == "growl" ? 0.8f : spec.defaultValue, 1e-6f);
    }
    expectLaterChildrenIn (component);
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

TEST_F (HostedTolvaneLv2, DescribesItself)
{
    EXPECT_EQ (description.name, "Tolvane");
    EXPECT_EQ (description.manufacturerName, "KESTRIN");
    EXPECT_EQ (description.pluginFormatName, "LV2");
    EXPECT_EQ (description.fileOrIdentifier, "https://kestrin.audio/plugins/tolvane");
    EXPECT_FALSE (description.isInstrument);

    EXPECT_EQ (plugin->getTotalNumInputChannels(), 1);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 1);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
}

// An LV2 host hands parameter changes to the plug-in, and hears of the plug-in's own, with the next block.
void runOneBlock (juce::AudioPluginInstance& plugin)
{
    plugin.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> silence (1, 512);
    silence.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (silence, midi);
    plugin.releaseResources();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
}

juce::StringArray programNames (juce::AudioPluginInstance& plugin)
{
    juce::StringArray names;
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        names.add (plugin.getProgramName (i));
    return names;
}

// The TTL gives each parameter its name and its range and default in the parameter's own units; an LV2
// host normalises linearly between the ends of the range (and lists the parameters in an order of its own).
// LV2 marks only ports as enumerations, so the harmonic mode too is a number here: its item index, 0 to 3.
TEST_F (HostedTolvaneLv2, ListsTheElevenParametersWithTheirRangesAndDefaults)
{
    struct Expected
    {
        const char* name;
        float start, end, defaultValue;
    };
    const Expected expected[] = {
        { "Feedback Amount", 0.0f, 1.0f, 0.5f }, { "Sensitivity", 0.0f, 1.0f, 0.6f },
        { "Attack", 0.05f, 8.0f, 0.4f },         { "Release", 0.05f, 6.0f, 1.2f },
        { "Harmonic Mode", 0.0f, 3.0f, 0.0f },   { "Mix", 0.0f, 1.0f, 0.5f },
        { "Output Gain", -18.0f, 6.0f, 0.0f },   { "Gate Threshold", -60.0f, -20.0f, -40.0f },
        { "Stability", 0.0f, 1.0f, 0.5f },       { "Growl", 0.0f, 1.0f, 0.35f },
        { "Wander", 0.0f, 1.0f, 0.35f },
    };

    for (const auto& e : expected)
    {
        auto* parameter = parameterNamed (e.name);
        ASSERT_NE (parameter, nullptr) << e.name;
        EXPECT_NEAR (parameter->getDefaultValue(), (e.defaultValue - e.start) / (e.end - e.start), 1e-6f) << e.name;
        EXPECT_NEAR (parameter->getValue(), parameter->getDefaultValue(), 1e-6f) << e.name;
        EXPECT_NEAR (parameter->getText (0.0f, 100).getFloatValue(), e.start, 1e-4f) << e.name;
        EXPECT_NEAR (parameter->getText (1.0f, 100).getFloatValue(), e.end, 1e-4f) << e.name;
    }
    for (auto* parameter : plugin->getParameters())
    {
        const auto name = parameter->getName (100);
        const bool expectedOrBypass = name == "Bypass"
                                      || std::any_of (std::begin (expected), std::end (expected),
                                                      [&] (const Expected& e) { return name == e.name; });
        EXPECT_TRUE (expectedOrBypass) << name;
    }
}

TEST_F (HostedTolvaneLv2, OffersTheFiveFactoryProgramsAsPresets)
{
    auto names = programNames (*plugin);
    names.sort (false);
    EXPECT_EQ (names.joinIntoString ("|"),
               "Ambient Drone|Classic Rock Feedback|Harmonic Chaos|Natural Sustain|Octave Squeal");

    plugin->setCurrentProgram (programNames (*plugin).indexOf ("Octave Squeal"));
    runOneBlock (*plugin);
    EXPECT_NEAR (parameterNamed ("Harmonic Mode")->getValue(), 2.0f / 3.0f, 1e-6f);
    EXPECT_NEAR (parameterNamed ("Attack")->getValue(), (0.15f - 0.05f) / 7.95f, 1e-6f);
    EXPECT_NEAR (parameterNamed ("Gate Threshold")->getValue(), 25.0f / 40.0f, 1e-6f);
}

TEST_F (HostedTolvaneLv2, StateRoundTripsThroughTheHost)
{
    parameterNamed ("Attack")->setValueNotifyingHost ((1.46f - 0.05f) / 7.95f);
    parameterNamed ("Gate Threshold")->setValueNotifyingHost (0.25f);
    parameterNamed ("Harmonic Mode")->setValueNotifyingHost (1.0f);
    runOneBlock (*plugin);
    auto other = reopened();
    ASSERT_NE (other, nullptr);
    runOneBlock (*other);

    for (auto* parameter : plugin->getParameters())
        EXPECT_NEAR (findParameter (*other, parameter->getName (100))->getValue(), parameter->getValue(), 1e-6f)
            << parameter->getName (100);
    EXPECT_NEAR (findParameter (*other, "Attack")->getValue(), (1.46f - 0.05f) / 7.95f, 1e-6f);
    EXPECT_NEAR (findParameter (*other, "Gate Threshold")->getValue(), 0.25f, 1e-6f);
    EXPECT_NEAR (findParameter (*other, "Harmonic Mode")->getValue(), 1.0f, 1e-6f);
}

// The processor's own bytes in the state of JUCE's LV2 hosting (Turtle): JUCE's LV2 client keeps them as one
// string property, in JUCE's base64.
juce::String lv2StateProperty (const juce::String& turtle)
{
    return turtle.fromFirstOccurrenceOf (":StateString> \"", false, false).upToFirstOccurrenceOf ("\"", false, false);
}

// A project saved by a later version, reopened and saved again: growl's value is taken and the later version's
// children are saved as they were.
TEST_F (HostedTolvaneLv2, SavesALaterVersionsParametersAsTheyWere)
{
    juce::MemoryBlock first;
    plugin->getStateInformation (first);
    const auto turtle = first.toString();
    const auto property = lv2StateProperty (turtle);
    ASSERT_TRUE (property.isNotEmpty()) << turtle;
    const auto restored = turtle.replace (property, laterStateWithGrowl().toBase64Encoding());
    plugin->setStateInformation (restored.toRawUTF8(), static_cast<int> (restored.getNumBytesAsUTF8()));
    runOneBlock (*plugin);
    EXPECT_NEAR (parameterNamed ("Growl")->getValue(), 0.8f, 1e-6f);

    juce::MemoryBlock second;
    plugin->getStateInformation (second);
    juce::MemoryBlock component;
    ASSERT_TRUE (component.fromBase64Encoding (lv2StateProperty (second.toString()))) << second.toString();
    expectLaterChildrenIn (component);
}

// Two held notes of a DI take over mains hum and hiss, at 48 kHz.
std::vector<float> makeDiTake()
{
    using namespace feedback::signals;
    auto take = makeTwoHeldNotes (48000.0, 2.5);

    const auto n = static_cast<int> (take.size());
    const auto hiss = makeNoise (n, 0.0005f, 3);
    const auto hum = makeHarmonicTone (50.0, 48000.0, n, { 0.003f, 0.0f, 0.0015f, 0.0f, 0.0008f });
    for (size_t i = 0; i < take.size(); ++i)
        take[i] += hiss[i] + hum[i];
    return take;
}

constexpr int sameAudioBlockSize = 512;

std::vector<float> runThrough (juce::AudioPluginInstance& plugin, const std::vector<float>& input)
{
    plugin.setPlayConfigDetails (1, 1, 48000.0, sameAudioBlockSize);
    plugin.prepareToPlay (48000.0, sameAudioBlockSize);

    std::vector<float> output;
    juce::AudioBuffer<float> buffer (1, sameAudioBlockSize);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += sameAudioBlockSize)
    {
        const auto n = static_cast<int> (std::min (input.size() - start, size_t (sameAudioBlockSize)));
        buffer.setSize (1, n, false, false, true);
        buffer.copyFrom (0, 0, input.data() + start, n);
        plugin.processBlock (buffer, midi);
        output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
    }
    plugin.releaseResources();
    return output;
}

// The renderer on the same take, with the same program and setting, through a WAV file as a user runs it.
std::vector<float> renderWithTheTool (const std::vector<float>& input)
{
    const juce::TemporaryFile inFile (".wav"), outFile (".wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (inFile.getFile()), 48000.0, 1, 32, {}, 0));
        const float* channels[] = { input.data() };
        if (writer == nullptr || !writer->writeFromFloatArrays (channels, 1, static_cast<int> (input.size())))
            return {};
    }

    const std::string in = inFile.getFile().getFullPathName().toStdString();
    const std::string out = outFile.getFile().getFullPathName().toStdString();
    std::vector<std::string> arguments{ TOLVANE_RENDER_PATH,
                                        in,
                                        out,
                                        "--program",
                                        "Octave Squeal",
                                        "--set",
                                        "mix=0.5",
                                        "--block",
                                        std::to_string (sameAudioBlockSize) };
    if (!feedback::test::runToSuccess (arguments))
        return {};

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::FileInputStream (outFile.getFile()), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer (1, static_cast<int> (reader->lengthInSamples));
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}

float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
    {
        largest = std::max (largest, std::abs (a[i] - b[i]));
    }
    return largest;
}

// "Octave Squeal" with the mix at 0.5, in place before the first sample. An LV2 host hands a parameter
// change to the plug-in with the next block, so the settings go to a scratch instance, one block carries
// them over, and the instance to compare is opened from its state, as a host reopens a project. The mix
// stays at its default: JUCE's LV2 client prepares the processor once, when it is created, before the host
// restores a state, so a restored mix or output gain other than the default is reached by a 20 ms ramp
// from the default (a VST3 host prepares after the restore).
std::unique_ptr<juce::AudioPluginInstance> configuredForTheComparison (Loader load)
{
    auto scratch = load (nullptr);
    if (scratch == nullptr)
        return nullptr;

    scratch->setCurrentProgram (programNames (*scratch).indexOf ("Octave Squeal"));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    findParameter (*scratch, "Mix")->setValueNotifyingHost (0.5f);
    runOneBlock (*scratch);
    return reopen (*scratch, load);
}

// The same block pipeline runs behind the VST3, the LV2 and the renderer: with the same take, program and
// setting, all three give the same samples.
TEST (SameAudio, Vst3Lv2AndRendererAgree)
{
    auto vst3 = configuredForTheComparison (loadTolvane);
    auto lv2 = configuredForTheComparison (loadTolvaneLv2);
    ASSERT_NE (vst3, nullptr);
    ASSERT_NE (lv2, nullptr);

    const auto take = makeDiTake();
    const auto fromVst3 = runThrough (*vst3, take);
    const auto fromLv2 = runThrough (*lv2, take);
    const auto fromRenderer = renderWithTheTool (take);
    ASSERT_EQ (fromVst3.size(), take.size());
    ASSERT_EQ (fromLv2.size(), take.size());
    ASSERT_EQ (fromRenderer.size(), take.size()) << "the renderer failed";

    // Not a pass-through: the feedback tone is in the output, far above what the dry path alone gives.
    float largestWet = 0.0f;
    for (size_t i = 0; i < take.size(); ++i)
        largestWet = std::max (largestWet, std::abs (fromLv2[i] - 1.5f * std::tanh (take[i] * 0.5f * 0.6666667f)));
    EXPECT_GT (largestWet, 0.05f);

    const float vst3VersusLv2 = largestDifference (fromVst3, fromLv2);
    const float lv2VersusRenderer = largestDifference (fromLv2, fromRenderer);
    std::cout << "largest difference VST3 vs LV2 " << vst3VersusLv2 << ", LV2 vs renderer " << lv2VersusRenderer
              << ", largest wet " << largestWet << "\n";
    EXPECT_LE (vst3VersusLv2, 1e-6f);
    EXPECT_LE (lv2VersusRenderer, 1e-6f);
}

bool hasChildProcesses()
{
    return !feedback::test::childrenOf (getpid()).empty();
}

// The web view's helper is the child process started with JUCE's helper flag.
bool webViewHelperRuns()
{
    const auto children = feedback::test::childrenOf (getpid());
    return std::any_of (children.begin(), children.end(),
                        [] (pid_t child)
                        { return feedback::test::commandLineOf (child).contains ("--juce-gtkwebkitfork-child"); });
}

// The panel drawn by the page holds thousands of colours (brushed metal, knobs, text: 2,700 measured); a web
// view that never got its page shows its dark background with a lighter edge (136).
constexpr int coloursOfAPanel = 1000;

// A host opens each format's editor in a window: the page must be drawn there, not left blank. Registered
// only when tests/editor/hosted-editor-test.sh runs it, on a display of its own, with the temporary folder
// mounted noexec as on hardened systems; and once more with bundles that lack the web view's helper program:
// there no helper may start and the window stays blank, which shows that the mount is in force.
class HostedEditorShowsThePanel final : public ::testing::Test
{
public:
    void TestBody() override;
};

void HostedEditorShowsThePanel::TestBody()
{
    const bool helperMissing = std::getenv ("TOLVANE_EDITOR_HELPER_MISSING") != nullptr;
    auto* messageManager = juce::MessageManager::getInstance();

    // First a user who opens the editor and removes the plug-in at once: the host unloads the module while
    // the web view's libraries, loaded into the host for the editor, still run threads of their own. A fault
    // there ends this process with a crash within the second after.
    for (const auto load : { loadTolvane, loadTolvaneLv2 })
    {
        auto plugin = load (nullptr);
        ASSERT_NE (plugin, nullptr);
        std::cout << "opening and closing at once: " << plugin->getPluginDescription().pluginFormatName << std::endl;
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        messageManager->runDispatchLoopUntil (200);
        editor.reset();
        plugin.reset();
        messageManager->runDispatchLoopUntil (1500);
    }

    for (const auto load : { loadTolvane, loadTolvaneLv2 })
    {
        auto plugin = load (nullptr);
        ASSERT_NE (plugin, nullptr);
        SCOPED_TRACE (plugin->getPluginDescription().pluginFormatName.toStdString());
        ASSERT_TRUE (plugin->hasEditor());

        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        EXPECT_EQ (editor->getWidth(), 900);
        EXPECT_EQ (editor->getHeight(), 406);

        int colours = 0;
        if (helperMissing)
        {
            // Long enough for the page to show on a busy machine had the helper started.
            for (int i = 0; i < 40; ++i)
            {
                messageManager->runDispatchLoopUntil (250);
                EXPECT_FALSE (webViewHelperRuns()) << "a helper started from the noexec temporary folder";
            }
            colours = coloursOnScreen (editor->getScreenBounds());
            EXPECT_LT (colours, coloursOfAPanel) << "the page was drawn without the helper";
        }
        else
        {
            const auto deadline = juce::Time::getMillisecondCounter() + 120000;
            while (colours < coloursOfAPanel && juce::Time::getMillisecondCounter() < deadline)
            {
                messageManager->runDispatchLoopUntil (500);
                colours = coloursOnScreen (editor->getScreenBounds());
            }
            EXPECT_TRUE (webViewHelperRuns());
            EXPECT_GE (colours, coloursOfAPanel) << "the editor stayed blank";
        }
        std::cout << plugin->getPluginDescription().pluginFormatName << " editor: " << colours << " colours\n";

        editor.reset();
        plugin.reset();
        messageManager->runDispatchLoopUntil (500);
    }
}

// Runs the message loop until the editor's page is drawn over its whole area and two shots a second apart agree
// (it has settled), then leaves the last shot in `shot`.
bool waitForSettledPanel (juce::Component& editor, const juce::File& shot, int timeoutMs)
{
    const auto previous = shot.getSiblingFile (shot.getFileNameWithoutExtension() + "-previous.png");
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
        const auto area = editor.getScreenBounds();
        if (coloursOnScreen (area) < coloursOfAPanel || !feedback::test::saveScreenArea (area, shot))
            continue;
        juce::MemoryBlock before, now;
        if (previous.loadFileAsData (before) && shot.loadFileAsData (now) && before == now)
            return previous.deleteFile();
        shot.copyFileTo (previous);
    }
    previous.deleteFile();
    return false;
}

// Each format's editor at each of its host's scales, shot into TOLVANE_SCALE_SHOTS as FORMAT-LABEL.png once
// drawn: the host's window must take 900 x 406 times the host's scale times the chosen size.
class HostedEditorAtTheHostsScale final : public ::testing::Test
{
public:
    void TestBody() override
    {
        const juce::File shots (std::getenv ("TOLVANE_SCALE_SHOTS"));
        const auto configHome = shots.getChildFile ("config");
        setenv ("XDG_CONFIG_HOME", configHome.getFullPathName().toRawUTF8(), 1);

        for (const auto load : { loadTolvane, loadTolvaneLv2 })
        {
            for (const auto& scaleCase : feedback::test::hostScaleCases)
            {
                feedback::ui::EditorSizeSetting (feedback::ui::EditorSizeSetting::defaultFile())
                    .store (feedback::test::sizeAtOpening (scaleCase));
                auto plugin = load (nullptr);
                ASSERT_NE (plugin, nullptr);
                const auto format = plugin->getPluginDescription().pluginFormatName;
                SCOPED_TRACE (format.toStdString() + " at " + scaleCase.label);

                std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
                ASSERT_NE (editor, nullptr);
                if (!scaleCase.whileOpen)
                    editor->setScaleFactor (scaleCase.hostScale);
                editor->setTopLeftPosition (0, 0);
                editor->addToDesktop (0);
                editor->setVisible (true);

                const auto shot = shots.getChildFile (format + "-" + scaleCase.label + ".png");
                if (scaleCase.whileOpen)
                {
                    ASSERT_TRUE (waitForSettledPanel (*editor, shot, 120000)) << "the page was not drawn at 100 %";
                    editor->setScaleFactor (scaleCase.hostScale);
                }
                if (scaleCase.chosenWhileOpen)
                {
                    ASSERT_TRUE (waitForSettledPanel (*editor, shot, 120000)) << "the page was not drawn";
                    const auto panel = editor->getScreenPosition();
                    juce::ChildProcess chooser;
                    ASSERT_TRUE (
                        chooser.start (juce::StringArray{ "bash", TOLVANE_CHOOSE_SIZE_SCRIPT, juce::String (panel.x),
                                                          juce::String (panel.y),
                                                          juce::String (juce::roundToInt (scaleCase.hostScale)) },
                                       0));
                    while (chooser.isRunning())
                        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
                    EXPECT_EQ (chooser.getExitCode(), 0u);
                }

                const auto wantedWidth = feedback::test::scaledEditorWidth (scaleCase);
                const auto wantedHeight = feedback::test::scaledEditorHeight (scaleCase);
                for (int i = 0; i < 200 && (editor->getWidth() != wantedWidth || editor->getHeight() != wantedHeight);
                     ++i)
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
                EXPECT_EQ (editor->getWidth(), wantedWidth);
                EXPECT_EQ (editor->getHeight(), wantedHeight);
                EXPECT_TRUE (waitForSettledPanel (*editor, shot, 120000)) << "the page was not drawn";
                std::cout << format << " at " << scaleCase.label << ": host window " << editor->getWidth() << " x "
                          << editor->getHeight() << std::endl;

                editor.reset();
                plugin.reset();
                juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
            }
        }
    }
};

// A host with the editor of one format open for a screen reader's test (tests/editor/screen-reader-test.sh): it
// stays open until the test ends this process, or for ten minutes at most.
class HostedEditorStaysOpen final : public ::testing::Test
{
public:
    void TestBody() override
    {
        const juce::String format (std::getenv ("TOLVANE_OPEN_EDITOR"));
        auto plugin = format == "LV2" ? loadTolvaneLv2() : loadTolvane();
        ASSERT_NE (plugin, nullptr);
        ASSERT_EQ (plugin->getPluginDescription().pluginFormatName, format);
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        std::cout << format << " editor open" << std::endl;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (600000);
    }
};

// The web view's helper of this process, or 0.
pid_t webViewHelper()
{
    for (const auto child : feedback::test::childrenOf (getpid()))
        if (feedback::test::commandLineOf (child).contains ("--juce-gtkwebkitfork-child"))
            return child;
    return 0;
}

// What the host process of the test below prints for the test, among the test framework's own lines.
constexpr const char* closingReport = "closing host: ";

void reportFromTheClosingHost (const juce::String& text)
{
    std::cout << closingReport << text << std::endl;
}

// The host process of the test below: for each format, opens the editor, tells the test its helper's id and
// waits until the test traces the helper; then closes the editor and removes the instance at once, and says
// whether the helper was reaped by the time the removal (and with it the plug-in's JUCE shutdown) returned.
void closeAndRemoveAtOnce()
{
    auto* messageManager = juce::MessageManager::getInstance();
    for (const auto load : { loadTolvane, loadTolvaneLv2 })
    {
        auto plugin = load (nullptr);
        ASSERT_NE (plugin, nullptr);
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);

        pid_t helper = 0;
        for (const auto deadline = juce::Time::getMillisecondCounter() + 120000;
             (helper = webViewHelper()) == 0 && juce::Time::getMillisecondCounter() < deadline;)
            messageManager->runDispatchLoopUntil (50);
        ASSERT_NE (helper, 0) << "no helper started";
        reportFromTheClosingHost (juce::String (helper));

        const auto traced = [helper]
        {
            return juce::String (feedback::test::readProcFile (helper, "status"))
                       .fromFirstOccurrenceOf ("TracerPid:", false, false)
                       .getIntValue()
                   != 0;
        };
        for (const auto deadline = juce::Time::getMillisecondCounter() + 60000;
             !traced() && juce::Time::getMillisecondCounter() < deadline;)
            messageManager->runDispatchLoopUntil (50);
        ASSERT_TRUE (traced()) << "the test did not trace the helper";
        messageManager->runDispatchLoopUntil (200);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        editor.reset();
        reportFromTheClosingHost ("closed");
        plugin.reset();
        const auto state = feedback::test::statField (helper, 3);
        reportFromTheClosingHost (
            "removed " + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - start))
            + " ms after the closing began; helper " + (state.isEmpty() ? "reaped" : "in state " + state));
    }
}

// A host that closes the editor and removes the last instance at once (as when it closes a project) while a
// busy machine is slow to end the killed helper: the plug-in's JUCE shuts down, and must reap the helper
// before that returns, or it stays a zombie for the rest of the host's life. The slow end is made certain:
// this test traces the helper, so that the host cannot reap it until this test has seen it end and waited
// past the closing (whose own wait then runs out) into the removal. Registered, like the test above, only
// when tests/editor/hosted-editor-test.sh runs it on a display of its own; the host is a copy of this
// program.
class HostedEditorClosingLeavesNoZombie final : public ::testing::Test
{
public:
    void TestBody() override;
};

void HostedEditorClosingLeavesNoZombie::TestBody()
{
    if (std::getenv ("TOLVANE_EDITOR_HELPER_MISSING") != nullptr)
        GTEST_SKIP() << "no helper to reap without the helper program";
    if (std::getenv ("TOLVANE_CLOSING_HOST") != nullptr)
        return closeAndRemoveAtOnce();

    feedback::test::ChildHost host ({ "--gtest_filter=HostedEditor.ClosingAndRemovingAtOnceLeavesNoZombie" },
                                    { "TOLVANE_CLOSING_HOST=1" });
    // A traced process stops at each signal it gets until its tracer passes the signal on; the helper must
    // act on them (SIGTERM among them) as if untraced. Its end is not collected here.
    const auto passOnSignals = [] (pid_t traced)
    {
        siginfo_t info{};
        while (waitid (P_PID, (id_t) traced, &info, WSTOPPED | WNOHANG | __WALL) == 0 && info.si_pid == traced)
        {
            ptrace (PTRACE_CONT, traced, nullptr, info.si_status > 0xff ? 0 : info.si_status);
            info = {};
        }
    };
    const auto nextReport = [&] (int timeoutMs, pid_t traced)
    {
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
             std::chrono::steady_clock::now() < deadline;)
        {
            if (traced > 0)
                passOnSignals (traced);
            if (const auto line = host.readLine (20); line.startsWith (closingReport))
                return line.fromFirstOccurrenceOf (closingReport, false, false);
        }
        return juce::String();
    };

    for (const char* format : { "VST3", "LV2" })
    {
        SCOPED_TRACE (format);
        const pid_t helper = nextReport (120000, 0).getIntValue();
        ASSERT_GT (helper, 0) << "the host did not open the editor";
        if (ptrace (PTRACE_SEIZE, helper, nullptr, nullptr) != 0)
            GTEST_SKIP() << "cannot trace the helper here: " << strerror (errno);

        ASSERT_EQ (nextReport (60000, helper), "closed");
        // The closing has given up on the helper; the host now removes the instance.
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        int status = 0;
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
             std::chrono::steady_clock::now() < deadline;)
        {
            const auto result = waitpid (helper, &status, __WALL | WNOHANG);
            if (result == helper && WIFSTOPPED (status))
                ptrace (PTRACE_CONT, helper, nullptr, (status >> 16) != 0 ? 0 : WSTOPSIG (status));
            else if (result != 0)
                break;
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        const auto removal = nextReport (60000, 0);
        std::cout << format << ": " << removal << std::endl;
        EXPECT_TRUE (removal.endsWith ("helper reaped")) << removal;
    }
}

// A host scans plug-ins in a process of its own, often without a display. Loading the modules, reading
// their descriptions, programs and state, asking whether there is an editor (which may create one) and
// running a block must not start the editor's web view: its
// helper process cannot start there, and the host would hang or be killed with it. The scan runs in a
// child process of this test without a display; the parent only waits for it.
TEST (HostScan, DescribesAndRunsBothFormatsWithoutADisplayOrAWebView)
{
    if (std::getenv ("TOLVANE_SCAN_CHILD") != nullptr)
    {
        std::unique_ptr<juce::AudioPluginInstance> plugins[] = { loadTolvane(), loadTolvaneLv2() };
        for (auto& plugin : plugins)
        {
            ASSERT_NE (plugin, nullptr);
            EXPECT_EQ (plugin->getName(), "Tolvane");
            EXPECT_EQ (plugin->getParameters().size() >= 11, true);
            EXPECT_TRUE (programNames (*plugin).contains ("Natural Sustain"));
            // Through JUCE's VST3 hosting this creates the editor to answer, as some hosts do while scanning.
            EXPECT_TRUE (plugin->hasEditor());
            juce::MemoryBlock state;
            plugin->getStateInformation (state);
            plugin->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
            juce::AudioBuffer<float> buffer (1, 512);
            buffer.clear();
            juce::MidiBuffer midi;
            plugin->prepareToPlay (48000.0, 512);
            plugin->processBlock (buffer, midi);
            plugin->releaseResources();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
            EXPECT_FALSE (hasChildProcesses()) << "a helper process was started";
        }
        return;
    }

    std::vector<std::string> environment{ "TOLVANE_SCAN_CHILD=1" };
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::string name (*variable); name.rfind ("DISPLAY=", 0) != 0 && name.rfind ("WAYLAND_DISPLAY=", 0) != 0)
            environment.push_back (name);
    std::vector<char*> envp;
    for (auto& variable : environment)
        envp.push_back (variable.data());
    envp.push_back (nullptr);

    std::string self =
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    std::string filter = "--gtest_filter=HostScan.*";
    char* argv[] = { self.data(), filter.data(), nullptr };
    pid_t pid = 0;
    ASSERT_EQ (posix_spawn (&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (90);
    while (waitpid (pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            FAIL() << "the scan hung";
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    ASSERT_TRUE (WIFEXITED (status)) << "the scan was killed by signal " << WTERMSIG (status);
    EXPECT_EQ (WEXITSTATUS (status), 0);
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    if (std::getenv ("TOLVANE_HOSTED_EDITOR") != nullptr)
    {
        ::testing::RegisterTest ("HostedEditor", "ShowsThePanelInEachFormat", nullptr, nullptr, __FILE__, __LINE__,
                                 []() -> ::testing::Test* { return new HostedEditorShowsThePanel; });
        ::testing::RegisterTest ("HostedEditor", "ClosingAndRemovingAtOnceLeavesNoZombie", nullptr, nullptr, __FILE__,
                                 __LINE__, []() -> ::testing::Test* { return new HostedEditorClosingLeavesNoZombie; });
    }
    if (std::getenv ("TOLVANE_EDITORS_IN_A_BUSY_HOST") != nullptr)
        feedback::test::registerEditorSpawnTests();
    if (std::getenv ("TOLVANE_SCALE_SHOTS") != nullptr)
        ::testing::RegisterTest ("HostedEditor", "AtTheHostsScale", nullptr, nullptr, __FILE__, __LINE__,
                                 []() -> ::testing::Test* { return new HostedEditorAtTheHostsScale; });
    if (std::getenv ("TOLVANE_OPEN_EDITOR") != nullptr)
        ::testing::RegisterTest ("HostedEditor", "StaysOpen", nullptr, nullptr, __FILE__, __LINE__,
                                 []() -> ::testing::Test* { return new HostedEditorStaysOpen; });
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
