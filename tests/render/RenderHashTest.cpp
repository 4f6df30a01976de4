// Renders the demo phrase and every report phrase through every factory program at three rates and two block
// sizes, and compares a hash of what came out (the output samples and every block's published state) with
// the hashes kept in render-hashes.txt. A change that is meant to leave the sound alone must leave these
// alone; a change that is meant to alter it records them again: TOLVANE_RECORD_RENDER_HASHES=1.
//
// Before recording, a change that is meant to alter the sound only slightly (a faster approximation) measures
// by how much: TOLVANE_RENDER_SAVE_DIR=dir, run on the code before the change, keeps every rendering's
// samples; TOLVANE_RENDER_COMPARE_DIR=dir, run on the changed code, reports each configuration's largest
// deviation from them in dBFS and fails at -100 dBFS or more.
#include "DemoPhrase.h"
#include "OfflineRenderer.h"
#include "ReportPhrases.h"
#include "plugin/FactoryPrograms.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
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
render::Rendering renderWithProgram (const render::MonoSignal& input, int program, int blockSize)
{
    plugin::PluginProcessor processor;
    if (program >= 0)
        processor.setCurrentProgram (program);
    return render::renderOffline (processor, input, blockSize);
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

// Calls onRendering (case name, rendering) for every case of one configuration.
template <typename RenderingCallback>
void renderEveryCase (const RenderConfiguration& configuration, RenderingCallback&& onRendering)
{
    const auto demo = render::makeDemoPhrase (configuration.sampleRate);
    onRendering ("demo", renderWithProgram (demo.signal, -1, configuration.blockSize));

    for (const auto& phrase : report::makeReportPhrases (configuration.sampleRate))
    {
        for (size_t program = 0; program < plugin::factoryPrograms.size(); ++program)
        {
            const auto stem = phrase.id + "/" + std::to_string (program);
            const auto index = static_cast<int> (program);
            onRendering (stem + "/floor", renderWithProgram (phrase.overFloor, index, configuration.blockSize));
            onRendering (stem + "/silence", renderWithProgram (phrase.overSilence, index, configuration.blockSize));
        }
    }
}

// Where a rendering's samples are kept between a saving run and a comparing one: raw 32-bit floats.
std::filesystem::path samplesPath (const std::filesystem::path& folder, const std::string& configurationName,
                                   std::string caseName)
{
    std::replace (caseName.begin(), caseName.end(), '/', '_');
    return folder / configurationName / (caseName + ".f32");
}

void saveSamples (const std::filesystem::path& path, const std::vector<float>& samples)
{
    std::filesystem::create_directories (path.parent_path());
    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    file.write (reinterpret_cast<const char*> (samples.data()),
                static_cast<std::streamsize> (samples.size() * sizeof (float)));
}

std::vector<float> loadSamples (const std::filesystem::path& path)
{
    std::ifstream file (path, std::ios::binary);
    std::vector<float> samples;
    for (float sample; file.read (reinterpret_cast<char*> (&sample), sizeof (sample));)
        samples.push_back (sample);
    return samples;
}

// The largest deviation of any sample of any case from the saved renderings, and where it was.
struct Deviation
{
    double largest = 0.0;
    std::string caseName;
    double atSeconds = 0.0;

    void add (const std::string& name, const std::vector<float>& samples, const std::vector<float>& saved,
              double sampleRate)
    {
        for (size_t i = 0; i < samples.size(); ++i)
        {
            const double difference = std::abs (static_cast<double> (samples[i]) - static_cast<double> (saved[i]));
            if (difference > largest)
            {
                largest = difference;
                caseName = name;
                atSeconds = static_cast<double> (i) / sampleRate;
            }
        }
    }

    double decibels() const noexcept
    {
        return largest > 0.0 ? 20.0 * std::log10 (largest) : -std::numeric_limits<double>::infinity();
    }
};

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
    const char* const saveFolder = std::getenv ("TOLVANE_RENDER_SAVE_DIR");
    const char* const compareFolder = std::getenv ("TOLVANE_RENDER_COMPARE_DIR");

    std::map<std::string, std::uint64_t> rendered;
    Deviation deviation;
    renderEveryCase (configuration,
                     [&] (const std::string& caseName, const render::Rendering& rendering)
                     {
                         const auto& samples = rendering.output.samples;
                         rendered[caseName] = hashOf (rendering);
                         if (saveFolder != nullptr)
                             saveSamples (samplesPath (saveFolder, name, caseName), samples);
                         if (compareFolder != nullptr)
                         {
                             const auto saved = loadSamples (samplesPath (compareFolder, name, caseName));
                             ASSERT_EQ (saved.size(), samples.size()) << "no saved rendering of " << caseName;
                             deviation.add (caseName, samples, saved, configuration.sampleRate);
                         }
                     });

    if (compareFolder != nullptr)
    {
        std::printf ("%s: largest deviation %.1f dBFS (%s at %.3f s)\n", name.c_str(), deviation.decibels(),
                     deviation.caseName.c_str(), deviation.atSeconds);
        EXPECT_LT (deviation.decibels(), -100.0) << deviation.caseName << " at " << deviation.atSeconds << " s";
        GTEST_SKIP() << "compared with the saved renderings; the hashes are not checked";
    }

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
