// Renders the demo phrase and every report phrase through every factory program at three rates and two block
// sizes, and compares a hash of what came out (the output samples and every block's published state) with
// the hashes kept in render-hashes.txt. A change that is meant to leave the sound alone must leave these
// alone; a change that is meant to alter it records them again: TOLVANE_RECORD_RENDER_HASHES=1.
#include "DemoPhrase.h"
#include "OfflineRenderer.h"
#include "ReportPhrases.h"
#include "plugin/FactoryPrograms.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace feedback;

// FNV-1a over the bit patterns: any change of any bit of any sample or record changes the hash.
class RenderHash
{
public:
    void add (std::uint32_t word) noexcept
    {
        for (int byte = 0; byte < 4; ++byte)
        {
            value ^= (word >> (8 * byte)) & 0xffu;
            value *= 0x100000001b3ull;
        }
    }

    void add (float number) noexcept
    {
        add (std::bit_cast<std::uint32_t> (number));
    }

    std::uint64_t get() const noexcept
    {
        return value;
    }

private:
    std::uint64_t value = 0xcbf29ce484222325ull;
};

std::uint64_t hashOf (const render::Rendering& rendering)
{
    RenderHash hash;
    for (const float sample : rendering.output.samples)
        hash.add (sample);
    for (const auto& block : rendering.blocks)
    {
        hash.add (static_cast<std::uint32_t> (block.state));
        hash.add (block.pitchHz);
        hash.add (block.confidence);
        hash.add (block.level);
        hash.add (block.lockedHz);
    }
    return hash.get();
}

// The program index -1 renders with the parameters' defaults, as the demo does.
std::uint64_t renderAndHash (const render::MonoSignal& input, int program, int blockSize)
{
    plugin::PluginProcessor processor;
    if (program >= 0)
        processor.setCurrentProgram (program);
    return hashOf (render::renderOffline (processor, input, blockSize));
}

struct RenderConfiguration
{
    double sampleRate;
    int blockSize;
};

std::string nameOf (const RenderConfiguration& configuration)
{
    return std::to_string (static_cast<int> (configuration.sampleRate)) + "Hz_block"
           + std::to_string (configuration.blockSize);
}

// Case name -> hash, for one configuration.
std::map<std::string, std::uint64_t> renderEveryCase (const RenderConfiguration& configuration)
{
    std::map<std::string, std::uint64_t> hashes;
    const auto demo = render::makeDemoPhrase (configuration.sampleRate);
    hashes["demo"] = renderAndHash (demo.signal, -1, configuration.blockSize);

    for (const auto& phrase : report::makeReportPhrases (configuration.sampleRate))
    {
        for (size_t program = 0; program < plugin::factoryPrograms.size(); ++program)
        {
            const auto stem = phrase.id + "/" + std::to_string (program);
            hashes[stem + "/floor"] =
                renderAndHash (phrase.overFloor, static_cast<int> (program), configuration.blockSize);
            hashes[stem + "/silence"] =
                renderAndHash (phrase.overSilence, static_cast<int> (program), configuration.blockSize);
        }
    }
    return hashes;
}

// Lines "configuration case hash", one per rendering.
std::map<std::string, std::uint64_t> readRecordedHashes (const std::string& configurationName)
{
    std::map<std::string, std::uint64_t> hashes;
    std::ifstream file (TOLVANE_RENDER_HASHES_PATH);
    std::string configuration, name, hex;
    while (file >> configuration >> name >> hex)
        if (configuration == configurationName)
            hashes[name] = std::stoull (hex, nullptr, 16);
    return hashes;
}

// Replaces this configuration's lines and keeps the others: each configuration runs as its own test.
void recordHashes (const std::string& configurationName, const std::map<std::string, std::uint64_t>& hashes)
{
    std::vector<std::string> kept;
    {
        std::ifstream file (TOLVANE_RENDER_HASHES_PATH);
        for (std::string line; std::getline (file, line);)
            if (line.rfind (configurationName + ' ', 0) != 0)
                kept.push_back (line);
    }

    std::ofstream file (TOLVANE_RENDER_HASHES_PATH, std::ios::trunc);
    for (const auto& line : kept)
        file << line << '\n';
    for (const auto& [name, hash] : hashes)
    {
        char hex[17];
        std::snprintf (hex, sizeof (hex), "%016llx", static_cast<unsigned long long> (hash));
        file << configurationName << ' ' << name << ' ' << hex << '\n';
    }
}

class RenderHashes : public testing::TestWithParam<RenderConfiguration>
{
};

TEST_P (RenderHashes, MatchTheRecordedOnes)
{
    // The parameter state runs a timer, which needs JUCE's message machinery.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    const auto configuration = GetParam();
    const auto name = nameOf (configuration);
    const auto rendered = renderEveryCase (configuration);

    if (std::getenv ("TOLVANE_RECORD_RENDER_HASHES") != nullptr)
    {
        recordHashes (name, rendered);
        GTEST_SKIP() << "recorded " << rendered.size() << " hashes for " << name;
    }

    const auto recorded = readRecordedHashes (name);
    ASSERT_EQ (recorded.size(), rendered.size()) << "render-hashes.txt has no complete set for " << name;
    for (const auto& [caseName, hash] : rendered)
    {
        const auto found = recorded.find (caseName);
        ASSERT_NE (found, recorded.end()) << caseName;
        EXPECT_EQ (found->second, hash) << name << " " << caseName << " sounds different";
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, RenderHashes,
                          testing::Values (RenderConfiguration{ 44100.0, 64 }, RenderConfiguration{ 44100.0, 512 },
                                           RenderConfiguration{ 48000.0, 64 }, RenderConfiguration{ 48000.0, 512 },
                                           RenderConfiguration{ 96000.0, 64 }, RenderConfiguration{ 96000.0, 512 }),
                          [] (const auto& p) { return nameOf (p.param); });
} // namespace
