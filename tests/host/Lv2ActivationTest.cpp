// What an LV2 host hears on the plug-in's notify port when it starts the plug-in the way Ardour does: after
// instantiating it and after each state restore, Ardour runs it once privately (activate, one run with
// throw-away buffers, deactivate, to measure its latency) and only then activates it for real. The first run
// of every activation must tell the host all eleven values, or the host never hears them.
#include "host/RawLv2Host.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace feedback::test
{
namespace
{
    const std::string pluginUri = "https://kestrin.audio/plugins/tolvane";

    using Values = std::map<std::string, float>;

    // Every parameter's value in a fresh instance, by parameter id.
    Values defaults()
    {
        return { { "feedback_amount", 0.5f }, { "sensitivity", 0.6f },      { "attack", 0.4f },
                 { "release", 1.2f },         { "harmonic_mode", 0.0f },    { "mix", 0.5f },
                 { "output_gain", 0.0f },     { "gate_threshold", -40.0f }, { "stability", 0.5f },
                 { "growl", 0.35f },          { "wander", 0.35f } };
    }

    Values changed (Values values, const Values& changes)
    {
        for (const auto& [id, value] : changes)
            values[id] = value;
        return values;
    }

    // The same values by the parameters' property URIs, as patch:Set names them.
    Values byProperty (const Values& byId)
    {
        Values values;
        for (const auto& [id, value] : byId)
            values[pluginUri + ":" + id] = value;
        return values;
    }

    // A host that starts the plug-in as Ardour does, then listens to its notify port.
    class Lv2Start : public ::testing::Test
    {
    protected:
        // Ardour's latency measurement: its own buffers, thrown away with whatever the run wrote.
        void runPrivately()
        {
            auto scratch = plugin.makeBuffers();
            plugin.connect (scratch);
            plugin.activate();
            plugin.run (scratch, 64);
            plugin.deactivate();
            plugin.connect (buffers);
        }

        // Activates for real and runs one block: the patch:Set messages of that run, property by property.
        std::multimap<std::string, float> firstRunAfterActivating()
        {
            plugin.activate();
            return runOnce();
        }

        std::multimap<std::string, float> runOnce()
        {
            plugin.run (buffers, 256);
            const auto sent = plugin.patchSetsSent (buffers);
            return { sent.begin(), sent.end() };
        }

        static void expectEveryValueOnce (const std::multimap<std::string, float>& heard, const Values& expected)
        {
            EXPECT_EQ (heard.size(), expected.size()) << "one patch:Set per parameter";
            for (const auto& [property, value] : expected)
            {
                EXPECT_EQ (heard.count (property), 1u) << property;
                if (const auto found = heard.find (property); found != heard.end())
                {
                    EXPECT_NEAR (found->second, value, 1e-5f) << property;
                }
            }
        }

        RawLv2Instance plugin{ TOLVANE_LV2_PATH, pluginUri, 48000.0 };
        PortBuffers buffers = plugin.makeBuffers();
    };

    TEST_F (Lv2Start, TheFirstRunAfterActivationTellsEveryValueAfterAPrivateRun)
    {
        plugin.connect (buffers);
        runPrivately();
        expectEveryValueOnce (firstRunAfterActivating(), byProperty (defaults()));

        // Told once per activation, not with every block: without a new activation the next run has
        // nothing to tell. That is also what the first real run carried before activation reported the
        // values again: the private run had spent the report made at instantiation.
        EXPECT_TRUE (runOnce().empty());
        plugin.deactivate();
        expectEveryValueOnce (firstRunAfterActivating(), byProperty (defaults()));
        plugin.deactivate();
    }

    // A project reopened: the host restores the state it saved from another instance, runs the plug-in
    // privately again, then activates it.
    TEST_F (Lv2Start, TheFirstRunAfterActivationTellsTheRestoredValues)
    {
        const Values changes{ { "growl", 0.8f }, { "attack", 2.5f }, { "harmonic_mode", 2.0f } };
        StoredState saved;
        {
            RawLv2Instance source (TOLVANE_LV2_PATH, pluginUri, 48000.0);
            auto sourceBuffers = source.makeBuffers();
            source.connect (sourceBuffers);
            source.activate();
            source.run (sourceBuffers, 256, source.patchSets (byProperty (changes)));
            source.deactivate();
            saved = source.saveState();
        }

        plugin.connect (buffers);
        runPrivately();
        plugin.restoreState (saved);
        runPrivately();
        expectEveryValueOnce (firstRunAfterActivating(), byProperty (changed (defaults(), changes)));
        plugin.deactivate();
    }
} // namespace
} // namespace feedback::test
