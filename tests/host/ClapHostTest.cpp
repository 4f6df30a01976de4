// The built Tolvane.clap driven by a bare host of the test's own (host/RawClapHost.h): its entry, factory and
// descriptor, its ports, parameters and state, and its audio against tolvane-render's at the rates and
// block sizes hosts use.
#include "host/RawClapHost.h"
#include "host/RunProgram.h"
#include "plugin/LaterVersionState.h"
#include "signals/BasicSignals.h"
#include "signals/RealisticSignals.h"
#include "standalone/FloatWav.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <unistd.h>

namespace feedback::test
{
namespace
{
    const char* const pluginId = "audio.kestrin.tolvane";

    // What the host must see of each parameter, in the host's order: the range and default in the
    // parameter's own units, the text of its default (with the unit other formats' hosts show beside it),
    // and whether it moves in whole steps.
    struct ExpectedParameter
    {
        const char* id;
        const char* name;
        double min, max, defaultValue;
        const char* defaultText;
        bool stepped = false;
    };

    const ExpectedParameter expectedParameters[] = {
        { "feedback_amount", "Feedback Amount", 0.0, 1.0, 0.5, "0.50" },
        { "sensitivity", "Sensitivity", 0.0, 1.0, 0.6, "0.60" },
        { "attack", "Attack", 0.05, 8.0, 0.4, "0.40 s" },
        { "release", "Release", 0.05, 6.0, 1.2, "1.20 s" },
        { "harmonic_mode", "Harmonic Mode", 0.0, 3.0, 0.0, "Natural", true },
        { "mix", "Mix", 0.0, 1.0, 0.5, "0.50" },
        { "output_gain", "Output Gain", -18.0, 6.0, 0.0, "0.0 dB" },
        { "gate_threshold", "Gate Threshold", -60.0, -20.0, -40.0, "-40.0 dB" },
        { "stability", "Stability", 0.0, 1.0, 0.5, "0.50" },
        { "growl", "Growl", 0.0, 1.0, 0.35, "0.35" },
        { "wander", "Wander", 0.0, 1.0, 0.35, "0.35" },
    };

    const ExpectedParameter& expectedById (const std::string& id)
    {
        for (const auto& expected : expectedParameters)
            if (id == expected.id)
                return expected;
        throw std::logic_error ("no parameter " + id);
    }

    // Parameter values by identifier, in the parameters' own units.
    using Values = std::map<std::string, double>;

    Values defaults()
    {
        Values values;
        for (const auto& expected : expectedParameters)
            values[expected.id] = expected.defaultValue;
        return values;
    }

    // "Octave Squeal" with a few values moved off the program, all on their steps.
    const Values settings{
        { "feedback_amount", 0.7 }, { "sensitivity", 0.75 }, { "attack", 0.15 },      { "release", 1.0 },
        { "harmonic_mode", 2.0 },   { "mix", 0.45 },         { "output_gain", -1.5 }, { "gate_threshold", -35.0 },
        { "stability", 0.4 },       { "growl", 0.45 },       { "wander", 0.3 }
    };

    // A host that has created one instance, as after inserting the plug-in on a track.
    class ClapPlugin : public ::testing::Test
    {
    protected:
        void set (ClapInstance& instance, const Values& values)
        {
            InputEvents events;
            for (const auto& [id, value] : values)
                events.addParameterValue (instance.parameterNamed (expectedById (id).name), value);
            instance.flush (events);
        }

        static Values valuesOf (const ClapInstance& instance)
        {
            Values values;
            for (const auto& expected : expectedParameters)
                values[expected.id] = instance.value (instance.parameterNamed (expected.name));
            return values;
        }

        static void expectValues (const Values& actual, const Values& expected)
        {
            for (const auto& [id, value] : expected)
                EXPECT_NEAR (actual.at (id), value, 1e-5 * std::max (1.0, std::abs (value))) << id;
        }

        ClapInstance plugin{ TOLVANE_CLAP_PATH, pluginId };
    };

    // --- identity -------------------------------------------------------------------------------------

    TEST (ClapEntry, DescribesOneAudioEffectThroughItsFactory)
    {
        const auto& module = ClapModule::open (TOLVANE_CLAP_PATH);
        EXPECT_TRUE (clap_version_is_compatible (module.entry().clap_version));
        EXPECT_EQ (module.entry().get_factory ("no.such.factory"), nullptr);

        const auto& factory = module.factory();
        ASSERT_EQ (factory.get_plugin_count (&factory), 1u);
        const auto* descriptor = factory.get_plugin_descriptor (&factory, 0);
        ASSERT_NE (descriptor, nullptr);
        EXPECT_TRUE (clap_version_is_compatible (descriptor->clap_version));
        EXPECT_STREQ (descriptor->id, pluginId);
        EXPECT_STREQ (descriptor->name, "Tolvane");
        EXPECT_STREQ (descriptor->vendor, "KESTRIN");
        EXPECT_STREQ (descriptor->version, "1.0.0");
        EXPECT_STREQ (descriptor->url, "https://kestrin.audio");

        std::vector<std::string> features;
        for (const char* const* feature = descriptor->features; feature != nullptr && *feature != nullptr; ++feature)
            features.emplace_back (*feature);
        EXPECT_EQ (features, (std::vector<std::string>{ CLAP_PLUGIN_FEATURE_AUDIO_EFFECT,
                                                        CLAP_PLUGIN_FEATURE_DISTORTION, CLAP_PLUGIN_FEATURE_MONO }));

        ClapHost host;
        EXPECT_EQ (factory.create_plugin (&factory, host.get(), "audio.kestrin.other"), nullptr);
    }

    TEST_F (ClapPlugin, HasOneMonoInputAndOutputAndNoNotePorts)
    {
        const auto& ports = plugin.extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
        for (const bool isInput : { true, false })
        {
            SCOPED_TRACE (isInput ? "input" : "output");
            ASSERT_EQ (ports.count (plugin.get(), isInput), 1u);
            clap_audio_port_info_t info{};
            ASSERT_TRUE (ports.get (plugin.get(), 0, isInput, &info));
            EXPECT_STREQ (info.name, isInput ? "Input" : "Output");
            EXPECT_EQ (info.channel_count, 1u);
            EXPECT_STREQ (info.port_type, CLAP_PORT_MONO);
            EXPECT_TRUE (info.flags & CLAP_AUDIO_PORT_IS_MAIN);
            EXPECT_FALSE (info.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS);
            EXPECT_NE (info.in_place_pair, CLAP_INVALID_ID);
        }

        // The wrapper offers the note-ports extension to every plug-in; an effect without MIDI has no port.
        if (plugin.hasExtension (CLAP_EXT_NOTE_PORTS))
        {
            const auto& notePorts = plugin.extension<clap_plugin_note_ports_t> (CLAP_EXT_NOTE_PORTS);
            EXPECT_EQ (notePorts.count (plugin.get(), true), 0u);
            EXPECT_EQ (notePorts.count (plugin.get(), false), 0u);
        }
    }

    // Latency and tail at each rate a host may run: no latency, a tail of 2 s in samples.
    TEST_F (ClapPlugin, ReportsNoLatencyAndATwoSecondTailAtEveryRate)
    {
        const auto& latency = plugin.extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
        const auto& tail = plugin.extension<clap_plugin_tail_t> (CLAP_EXT_TAIL);
        for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        {
            SCOPED_TRACE (rate);
            plugin.activate (rate, 512);
            EXPECT_EQ (latency.get (plugin.get()), 0u);
            EXPECT_EQ (tail.get (plugin.get()), static_cast<uint32_t> (2.0 * rate));
            plugin.deactivate();
        }
    }

    // --- parameters -----------------------------------------------------------------------------------

    TEST_F (ClapPlugin, ListsTheElevenParametersInOrderWithTheirRangesAndDefaults)
    {
        const auto parameters = plugin.parameters();
        ASSERT_EQ (parameters.size(), std::size (expectedParameters));
        std::set<clap_id> ids;
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            const auto& info = parameters[i];
            const auto& expected = expectedParameters[i];
            SCOPED_TRACE (expected.name);
            EXPECT_STREQ (info.name, expected.name);
            EXPECT_STREQ (info.module, "");
            EXPECT_NEAR (info.min_value, expected.min, 1e-6);
            EXPECT_NEAR (info.max_value, expected.max, 1e-6);
            EXPECT_NEAR (info.default_value, expected.defaultValue, 1e-6);
            EXPECT_NEAR (plugin.value (info), expected.defaultValue, 1e-6);
            EXPECT_TRUE (info.flags & CLAP_PARAM_IS_AUTOMATABLE);
            EXPECT_FALSE (info.flags & (CLAP_PARAM_IS_READONLY | CLAP_PARAM_IS_HIDDEN | CLAP_PARAM_IS_BYPASS));
            EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, expected.stepped);
            EXPECT_EQ (plugin.text (info, info.default_value), expected.defaultText);
            ids.insert (info.id);
        }
        EXPECT_EQ (ids.size(), parameters.size()) << "every parameter has an identifier of its own";

        // A host keeps the identifiers in its projects: another instance has the same ones.
        ClapInstance other (TOLVANE_CLAP_PATH, pluginId);
        const auto otherParameters = other.parameters();
        for (size_t i = 0; i < parameters.size(); ++i)
            EXPECT_EQ (otherParameters[i].id, parameters[i].id) << parameters[i].name;
    }

    // Texts both ways as a host's generic editor shows and takes them: the parameter's steps set the
    // decimals, seconds and decibels carry their unit; the harmonic mode shows its items' names.
    TEST_F (ClapPlugin, ShowsValuesAsTextAndReadsTextBack)
    {
        struct Case
        {
            const char* name;
            double value;
            const char* text;
        };
        const Case cases[] = {
            { "Mix", 0.5, "0.50" },
            { "Output Gain", -3.0, "-3.0 dB" },
            { "Attack", 1.46, "1.46 s" },
            { "Release", 0.05, "0.05 s" },
            { "Gate Threshold", -47.5, "-47.5 dB" },
            { "Harmonic Mode", 0.0, "Natural" },
            { "Harmonic Mode", 1.0, "Fundamental" },
            { "Harmonic Mode", 2.0, "Octave" },
            { "Harmonic Mode", 3.0, "Upper Harmonic" },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + " " + c.text);
            const auto info = plugin.parameterNamed (c.name);
            EXPECT_EQ (plugin.text (info, c.value), c.text);
            EXPECT_NEAR (plugin.valueOfText (info, c.text), c.value, 1e-5);
        }
    }

    // A value a host sends lands on the parameter's step and within its range, as in every format.
    TEST_F (ClapPlugin, SnapsValuesToTheParametersStepsAndRanges)
    {
        struct Case
        {
            const char* id;
            double sent, becomes;
        };
        const Case cases[] = {
            { "gate_threshold", -47.7, -47.5 }, { "output_gain", 1.23, 1.2 }, { "attack", 1.456, 1.46 },
            { "harmonic_mode", 1.6, 2.0 },      { "mix", 1.7, 1.0 },          { "release", 0.01, 0.05 },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.id);
            set (plugin, { { c.id, c.sent } });
            EXPECT_NEAR (valuesOf (plugin).at (c.id), c.becomes, 1e-5);
        }
    }

    // --- state ----------------------------------------------------------------------------------------

    std::string text (const std::vector<uint8_t>& bytes)
    {
        return { bytes.begin(), bytes.end() };
    }

    uint32_t little32 (const std::vector<uint8_t>& bytes, size_t at)
    {
        return uint32_t (bytes[at]) | uint32_t (bytes[at + 1]) << 8 | uint32_t (bytes[at + 2]) << 16
               | uint32_t (bytes[at + 3]) << 24;
    }

    // The state every format stores: the processor's own bytes, "VC2!", the text's length, the XML text on
    // one line, a zero byte.
    TEST_F (ClapPlugin, SavesTheSameStateBytesAsTheOtherFormats)
    {
        set (plugin, settings);
        const auto state = plugin.saveState();
        ASSERT_GT (state.size(), 9u);
        EXPECT_EQ (text ({ state.begin(), state.begin() + 4 }), "VC2!");
        EXPECT_EQ (little32 (state, 4), state.size() - 9);
        EXPECT_EQ (state.back(), 0);

        const auto xml = text ({ state.begin() + 8, state.end() - 1 });
        EXPECT_EQ (xml.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Tolvane>", 0), 0u) << xml;
        EXPECT_EQ (xml.find ('\n'), std::string::npos);
        Values stored;
        const std::regex param ("<PARAM id=\"([a-z_]+)\" value=\"([-0-9.e]+)\"/>");
        for (std::sregex_iterator match (xml.begin(), xml.end(), param), end; match != end; ++match)
            stored[(*match)[1]] = std::stod ((*match)[2]);
        EXPECT_EQ (stored.size(), settings.size()) << xml;
        expectValues (stored, settings);
    }

    // A project reopened: a new instance given the saved state, read by the plug-in however the host's
    // stream hands it over, has every value back.
    TEST_F (ClapPlugin, StateRoundTripsIntoANewInstance)
    {
        set (plugin, settings);
        const auto state = plugin.saveState();
        for (const size_t piece : { SIZE_MAX, size_t (1), size_t (7) })
        {
            SCOPED_TRACE (piece);
            ClapInstance reopened (TOLVANE_CLAP_PATH, pluginId);
            EXPECT_TRUE (reopened.loadState (state, piece));
            expectValues (valuesOf (reopened), settings);
        }
    }

    // What each state a host may hand over does: taken (with every parameter it does not name back at its
    // default) or refused (every value kept), as in the VST3 and the LV2, which read the same bytes.
    std::vector<uint8_t> wrapped (const std::string& xml, int64_t lengthAdjustment = 0, const char* magic = "VC2!")
    {
        std::vector<uint8_t> bytes (magic, magic + 4);
        const auto length = static_cast<uint32_t> (static_cast<int64_t> (xml.size()) + lengthAdjustment);
        for (int i = 0; i < 4; ++i)
            bytes.push_back (static_cast<uint8_t> (length >> (8 * i)));
        bytes.insert (bytes.end(), xml.begin(), xml.end());
        bytes.push_back (0);
        return bytes;
    }

    std::string document (const std::string& root, const std::string& children)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + ">" + children + "</" + root + ">";
    }

    std::string param (const std::string& id, const std::string& value)
    {
        return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
    }

    std::string repeated (const std::string& piece, size_t times)
    {
        std::string all;
        for (size_t i = 0; i < times; ++i)
            all += piece;
        return all;
    }

    std::vector<uint8_t> noise (size_t count)
    {
        std::vector<uint8_t> bytes (count);
        uint32_t state = 12345;
        for (auto& byte : bytes)
            byte = static_cast<uint8_t> ((state = state * 1103515245u + 12345u) >> 24);
        return bytes;
    }

    TEST_F (ClapPlugin, TakesWellFormedStatesAndRefusesHostileOnes)
    {
        struct Case
        {
            const char* what;
            std::vector<uint8_t> bytes;
            bool taken;
            Values values; // of a state taken; the others return to their defaults
            size_t failAfter = SIZE_MAX;
        };
        const auto mix = param ("mix", "0.9");
        const auto valid = wrapped (document ("Tolvane", mix));
        auto cutInHalf = valid;
        cutInHalf.resize (cutInHalf.size() / 2);
        const Case cases[] = {
            { "growl alone", wrapped (document ("Tolvane", param ("growl", "0.8"))), true, { { "growl", 0.8 } } },
            { "lower-case root", wrapped (document ("tolvane", mix)), true, { { "mix", 0.9 } } },
            { "a parameter it does not know",
              wrapped (document ("Tolvane", mix + param ("future", "1"))),
              true,
              { { "mix", 0.9 } } },
            { "no bytes", {}, false, {} },
            { "eight bytes only", { valid.begin(), valid.begin() + 8 }, false, {} },
            { "damaged magic number", wrapped (document ("Tolvane", mix), 0, "VCx!"), false, {} },
            { "stored length zero", wrapped (document ("Tolvane", mix), -int64_t (valid.size() - 9)), false, {} },
            { "stored length above 2^31-1", wrapped (document ("Tolvane", mix), 0x80000000ll), false, {} },
            { "text cut in the middle", cutInHalf, false, {} },
            { "foreign root tag", wrapped (document ("OtherPlugin", mix)), false, {} },
            { "root tag that begins with ours", wrapped (document ("TolvaneOld", mix)), false, {} },
            { "not XML", wrapped ("Tolvane mix=0.9"), false, {} },
            { "nesting 5000 levels deep",
              wrapped (document ("Tolvane", repeated ("<e>", 5000) + mix + repeated ("</e>", 5000))),
              false,
              {} },
            { "a value filling 1 MiB",
              wrapped (document ("Tolvane", param ("mix", "0." + std::string (1 << 20, '9')))),
              false,
              {} },
            { "random bytes", noise (4096), false, {} },
            { "a stream that fails after 20 bytes", valid, false, {}, 20 },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            ClapInstance instance (TOLVANE_CLAP_PATH, pluginId);
            set (instance, settings);
            instance.loadState (c.bytes, 16, c.failAfter);
            auto expected = c.taken ? defaults() : settings;
            for (const auto& [id, value] : c.values)
                expected[id] = value;
            expectValues (valuesOf (instance), expected);
        }
    }

    // A project saved by a later version, reopened and saved again: growl's value is taken and the later
    // version's children are saved as they were.
    TEST_F (ClapPlugin, SavesALaterVersionsParametersAsTheyWere)
    {
        std::string children;
        for (const auto* child : laterVersionChildren)
            children += child;
        ASSERT_TRUE (plugin.loadState (wrapped (document ("Tolvane", children + param ("growl", "0.8")))));
        auto expected = defaults();
        expected["growl"] = 0.8;
        expectValues (valuesOf (plugin), expected);

        const auto saved = plugin.saveState();
        const std::string text (saved.begin(), saved.end());
        for (const auto* child : laterVersionChildren)
            EXPECT_NE (text.find (child), std::string::npos) << child << " is not in " << text;
    }

    // --- audio ----------------------------------------------------------------------------------------

    // Two held notes of a DI take over its noise floor, at the given rate.
    std::vector<float> diTake (double sampleRate)
    {
        using namespace feedback::signals;
        auto take = makeTwoHeldNotes (sampleRate, 2.0);
        const auto floor = makeNoiseFloor (static_cast<int> (take.size()), sampleRate);
        for (size_t i = 0; i < take.size(); ++i)
            take[i] += floor[i];
        return take;
    }

    // The renderer's options for the settings above.
    std::vector<std::string> settingsOptions()
    {
        std::vector<std::string> options;
        for (const auto& [id, value] : settings)
        {
            char setting[64];
            std::snprintf (setting, sizeof (setting), "%s=%g", id.c_str(), value);
            options.insert (options.end(), { "--set", setting });
        }
        return options;
    }

    // tolvane-render over the take with the given options and block size, through WAV files as a user runs it.
    std::vector<float> render (const std::vector<float>& take, double sampleRate, uint32_t blockSize,
                               const std::vector<std::string>& options)
    {
        const auto folder = std::filesystem::temp_directory_path()
                            / ("tolvane-clap-test-" + std::to_string (getpid()) + "-" + std::to_string (blockSize));
        std::filesystem::create_directories (folder);
        const auto in = (folder / "in.wav").string(), out = (folder / "out.wav").string();
        std::vector<float> output;
        if (floatWavWrite (in.c_str(), take.data(), take.size(), static_cast<uint32_t> (sampleRate)) == 0)
        {
            std::vector<std::string> arguments{ TOLVANE_RENDER_PATH, in, out, "--block", std::to_string (blockSize) };
            arguments.insert (arguments.end(), options.begin(), options.end());
            FloatWav rendered;
            if (runToSuccess (arguments) && floatWavRead (out.c_str(), &rendered) == 0)
            {
                output.assign (rendered.samples, rendered.samples + rendered.length);
                std::free (rendered.samples);
            }
        }
        std::filesystem::remove_all (folder);
        return output;
    }

    // The same block pipeline behind the CLAP and the renderer: at every rate, with blocks from 16 to 2048
    // samples, an instance activated for them gives the renderer's samples exactly. (A new instance each
    // time, as the renderer starts anew: the voice's random generators run on across activations.)
    TEST_F (ClapPlugin, PlaysATakeExactlyAsTheRendererAtEveryRateAndBlockSize)
    {
        const double mix = settings.at ("mix"), gain = std::pow (10.0, settings.at ("output_gain") * 0.05);
        for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        {
            const auto take = diTake (rate);
            for (const uint32_t block : { 16u, 333u, 2048u })
            {
                SCOPED_TRACE ("at " + std::to_string (int (rate)) + " Hz in blocks of " + std::to_string (block));
                ClapInstance instance (TOLVANE_CLAP_PATH, pluginId);
                set (instance, settings);
                instance.activate (rate, block);
                const auto played = instance.play (take, block);
                instance.deactivate();
                const auto rendered = render (take, rate, block, settingsOptions());
                ASSERT_EQ (rendered.size(), take.size()) << "the renderer failed";

                float largestDifference = 0.0f, largestWet = 0.0f;
                size_t differing = 0;
                for (size_t i = 0; i < take.size(); ++i)
                {
                    largestDifference = std::max (largestDifference, std::abs (played[i] - rendered[i]));
                    differing += played[i] != rendered[i] ? 1 : 0;
                    const auto dryOnly = 1.5 * std::tanh (take[i] * (1.0 - mix) * gain * 0.6666667);
                    largestWet = std::max (largestWet, float (std::abs (played[i] - dryOnly)));
                }
                std::printf ("CLAP at %6d Hz, blocks of %4u: %zu samples, %zu differ from tolvane-render's, "
                             "largest difference %g, largest wet %.3f\n",
                             int (rate), block, take.size(), differing, double (largestDifference),
                             double (largestWet));
                EXPECT_EQ (differing, 0u);
                // Not a pass-through: the feedback tone is in the output, far above the dry path's alone.
                EXPECT_GT (largestWet, 0.05f);
            }
        }
    }

    // --- factory programs as presets ------------------------------------------------------------------

    // The five factory programs with the eleven values the VST3 and the LV2 load for each, in the order of
    // the parameter table.
    struct ExpectedProgram
    {
        const char* name;
        std::array<double, 11> values;

        Values byId() const
        {
            Values result;
            for (size_t i = 0; i < values.size(); ++i)
                result[expectedParameters[i].id] = values[i];
            return result;
        }
    };

    const ExpectedProgram expectedPrograms[] = {
        { "Natural Sustain", { 0.35, 0.6, 0.8, 2.0, 0, 0.25, 0, -40, 0.5, 0.15, 0.25 } },
        { "Classic Rock Feedback", { 0.6, 0.7, 0.3, 1.5, 0, 0.4, 0, -40, 0.45, 0.35, 0.35 } },
        { "Octave Squeal", { 0.7, 0.75, 0.15, 1.0, 2, 0.45, 0, -35, 0.4, 0.45, 0.3 } },
        { "Harmonic Chaos", { 0.85, 0.8, 0.1, 2.5, 3, 0.5, 0, -45, 0.3, 0.7, 0.7 } },
        { "Ambient Drone", { 0.5, 0.65, 2.5, 5.0, 1, 0.35, 0, -40, 0.6, 0.2, 0.45 } },
    };

    PresetDiscovery discoverPresets()
    {
        return PresetIndexer::discover (
            ClapModule::open (TOLVANE_CLAP_PATH).otherFactory (CLAP_PRESET_DISCOVERY_FACTORY_ID));
    }

    // A host's preset browser, indexing the plug-in file: one location inside the plug-in, holding the five
    // factory programs by name, each for this plug-in and marked as factory content.
    TEST (ClapPresetDiscovery, ListsTheFiveFactoryProgramsAsPresetsInsideThePlugin)
    {
        const auto& module = ClapModule::open (TOLVANE_CLAP_PATH);
        EXPECT_EQ (module.otherFactory (CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT),
                   module.otherFactory (CLAP_PRESET_DISCOVERY_FACTORY_ID))
            << "hosts of the draft preset discovery see the same factory";

        const auto found = discoverPresets();
        EXPECT_TRUE (found.errors.empty()) << found.errors.front();
        ASSERT_EQ (found.providerIds.size(), 1u);
        ASSERT_EQ (found.locations.size(), 1u);
        EXPECT_EQ (found.locations[0].kind, uint32_t (CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN));
        EXPECT_EQ (found.locations[0].location, nullptr);
        EXPECT_EQ (found.locations[0].flags, uint32_t (CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT));

        ASSERT_EQ (found.presets.size(), std::size (expectedPrograms));
        std::set<std::string> loadKeys;
        for (size_t i = 0; i < found.presets.size(); ++i)
        {
            const auto& preset = found.presets[i];
            SCOPED_TRACE (preset.name);
            std::printf ("CLAP preset %zu: \"%s\", load key \"%s\"\n", i, preset.name.c_str(), preset.loadKey.c_str());
            EXPECT_EQ (preset.name, expectedPrograms[i].name);
            EXPECT_EQ (preset.pluginIds, (std::vector<std::pair<std::string, std::string>>{ { "clap", pluginId } }));
            EXPECT_EQ (preset.flags, uint32_t (CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT));
            EXPECT_FALSE (preset.loadKey.empty());
            loadKeys.insert (preset.loadKey);
        }
        EXPECT_EQ (loadKeys.size(), found.presets.size()) << "every preset has a load key of its own";
    }

    // Each preset the browser found, loaded as a host loads it (after the knobs were moved elsewhere), gives
    // its program's eleven values, tells the host it was loaded, and hands the host the new values.
    TEST_F (ClapPlugin, LoadingEachDiscoveredPresetSetsItsProgramsValues)
    {
        const auto found = discoverPresets();
        ASSERT_EQ (found.presets.size(), std::size (expectedPrograms));
        const auto byParameterId = [&] (const std::map<clap_id, double>& sent)
        {
            Values byId;
            for (const auto& expected : expectedParameters)
                if (const auto it = sent.find (plugin.parameterNamed (expected.name).id); it != sent.end())
                    byId[expected.id] = it->second;
            return byId;
        };
        for (size_t i = 0; i < found.presets.size(); ++i)
        {
            const auto& preset = found.presets[i];
            SCOPED_TRACE (preset.name);
            set (plugin, settings);
            plugin.host.flushRequested = false;
            ASSERT_TRUE (plugin.loadPreset (preset.locationKind, preset.location, preset.loadKey.c_str()));
            const auto program = expectedPrograms[i].byId();
            expectValues (valuesOf (plugin), program);
            ASSERT_EQ (plugin.host.presetsLoaded.size(), i + 1);
            EXPECT_EQ (plugin.host.presetsLoaded.back(), preset.loadKey);

            EXPECT_TRUE (plugin.host.flushRequested) << "the host hears of the new values";
            std::map<clap_id, double> sent;
            for (const auto& event : plugin.flush (InputEvents{}))
                sent[event.param_id] = event.value;
            const auto heard = byParameterId (sent);
            EXPECT_FALSE (heard.empty());
            for (const auto& [id, value] : heard)
                EXPECT_NEAR (value, program.at (id), 1e-5 * std::max (1.0, std::abs (value))) << id;
        }
        EXPECT_TRUE (plugin.host.presetErrors.empty());
    }

    // A load key or location that names no factory program is refused and reported; nothing changes.
    TEST_F (ClapPlugin, RefusesAPresetThatIsNoFactoryProgram)
    {
        struct Case
        {
            const char* what;
            uint32_t kind;
            const char* location;
            const char* loadKey;
        };
        const Case cases[] = {
            { "an unknown name", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Brown Sound" },
            { "a name in other letter case", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "octave squeal" },
            { "no load key", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, nullptr },
            { "a program's name as a file", CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/Octave Squeal", nullptr },
            { "a file with a program's name as key", CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/presets",
              "Octave Squeal" },
        };
        set (plugin, settings);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto errorsBefore = plugin.host.presetErrors.size();
            EXPECT_FALSE (plugin.loadPreset (c.kind, c.location, c.loadKey));
            expectValues (valuesOf (plugin), settings);
            EXPECT_EQ (plugin.host.presetErrors.size(), errorsBefore + 1) << "the host is told why";
        }
        EXPECT_TRUE (plugin.host.presetsLoaded.empty());
    }

    // A preset loaded into a new instance plays the take exactly as the renderer plays it with that program.
    TEST (ClapPresetAudio, EachPresetPlaysAsTheRendererWithThatProgram)
    {
        constexpr double rate = 48000.0;
        constexpr uint32_t block = 512;
        const auto take = diTake (rate);
        for (const auto& preset : discoverPresets().presets)
        {
            SCOPED_TRACE (preset.name);
            ClapInstance instance (TOLVANE_CLAP_PATH, pluginId);
            ASSERT_TRUE (instance.loadPreset (preset.locationKind, preset.location, preset.loadKey.c_str()));
            instance.activate (rate, block);
            const auto played = instance.play (take, block);
            instance.deactivate();
            const auto rendered = render (take, rate, block, { "--program", preset.name });
            ASSERT_EQ (rendered.size(), take.size()) << "the renderer failed";

            size_t differing = 0;
            float largestDifference = 0.0f, largestOutput = 0.0f;
            for (size_t i = 0; i < take.size(); ++i)
            {
                differing += played[i] != rendered[i] ? 1 : 0;
                largestDifference = std::max (largestDifference, std::abs (played[i] - rendered[i]));
                largestOutput = std::max (largestOutput, std::abs (played[i]));
            }
            std::printf ("CLAP preset \"%s\": %zu of %zu samples differ from tolvane-render --program's, largest "
                         "difference %g\n",
                         preset.name.c_str(), differing, take.size(), double (largestDifference));
            EXPECT_EQ (differing, 0u);
            EXPECT_GT (largestOutput, 0.05f);
        }
    }
} // namespace
} // namespace feedback::test
