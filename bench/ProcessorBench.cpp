// Cost of the whole processBlock while a held note feeds back (the machine in Sustain): CPU time per second
// of audio, and the slowest block against its own duration, at 44.1, 48 and 96 kHz for blocks of 16 to
// 2048 samples, and at 88.2, 176.4 and 192 kHz for blocks of 128 and 512. Each run prepares a fresh processor, plays
// the note until Sustain, then times every block of a long run with a steady clock.
#include "BenchSummary.h"
#include "plugin/PluginProcessor.h"
#include "signals/BasicSignals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace
{
using feedback::dsp::FeedbackState;
using feedback::plugin::PluginProcessor;

constexpr double noteHz = 110.0;
constexpr double warmUpLimitSeconds = 8.0;
constexpr double measuredSeconds = 20.0;

// A plucked A string that takes a minute to fall by 60 dB: a note held for feedback, long enough for the
// warm-up and the measured run. One per sample rate, made once.
const std::vector<float>& heldNote (double sampleRate)
{
    static std::map<double, std::vector<float>> notes;
    auto& note = notes[sampleRate];
    if (note.empty())
    {
        feedback::signals::PluckSettings settings;
        settings.sampleRate = sampleRate;
        settings.seconds = warmUpLimitSeconds + measuredSeconds + 1.0;
        settings.decaySeconds = 60.0;
        note = feedback::signals::makePluck (noteHz, settings);
    }
    return note;
}

double threadSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + 1e-9 * static_cast<double> (t.tv_nsec);
}

struct BlockCost
{
    double cpuPercent;        // CPU time of the measured run / its audio duration (least of the runs)
    double slowestPercent;    // slowest block's wall time (least of the runs) / the block's duration
    double p999Percent;       // 99.9th percentile of the same
    double rawSlowestPercent; // slowest single timing of any run, whatever else the system was doing
    double sustainPercent;    // measured blocks that ended in Sustain
    int lagBudget;
};

// (block size, sample rate) -> figures, for the summary table.
std::map<std::pair<int, int>, BlockCost> results;

// Every case runs this many times on fresh processors. The runs are identical block for block, so a
// block's least time over the runs is its own cost, free of the moments when the system ran something else.
constexpr int runs = 5;

void BM_ProcessBlockInSustain (benchmark::State& state)
{
    const auto sampleRate = static_cast<double> (state.range (0));
    const auto blockSize = static_cast<int> (state.range (1));
    const auto& note = heldNote (sampleRate);

    const auto blockSeconds = blockSize / sampleRate;
    const auto measuredBlocks = static_cast<size_t> (measuredSeconds / blockSeconds);
    const auto audioSeconds = static_cast<double> (measuredBlocks) * blockSeconds;

    std::vector<double> leastBlockSeconds (measuredBlocks, 1e9), blockSecondsTaken (measuredBlocks);
    double leastCpuSeconds = 1e9, largestRawBlockSeconds = 0.0, leastWallSeconds = 1e9;
    size_t blocksInSustain = 0;
    FeedbackState lastState = FeedbackState::Idle;
    int lagBudget = 0;

    for (auto _ : state)
    {
        for (int run = 0; run < runs; ++run)
        {
            auto processor = std::make_unique<PluginProcessor>();
            processor->prepareToPlay (sampleRate, blockSize);
            juce::AudioBuffer<float> buffer (1, blockSize);
            juce::MidiBuffer midi;
            size_t position = 0;

            const auto playBlock = [&]
            {
                buffer.copyFrom (0, 0, note.data() + position, blockSize);
                position += static_cast<size_t> (blockSize);
                const auto start = std::chrono::steady_clock::now();
                processor->processBlock (buffer, midi);
                return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            };

            const auto warmUpBlocks = static_cast<size_t> (warmUpLimitSeconds / blockSeconds);
            for (size_t b = 0;
                 b < warmUpBlocks && processor->getPipeline().getStateMachine().getState() != FeedbackState::Sustain;
                 ++b)
                playBlock();
            if (processor->getPipeline().getStateMachine().getState() != FeedbackState::Sustain)
            {
                state.SkipWithError ("the held note did not reach Sustain");
                return;
            }

            blocksInSustain = 0;
            const double cpuStart = threadSeconds();
            for (auto& taken : blockSecondsTaken)
            {
                taken = playBlock();
                blocksInSustain +=
                    processor->getPipeline().getStateMachine().getState() == FeedbackState::Sustain ? 1 : 0;
            }
            leastCpuSeconds = std::min (leastCpuSeconds, threadSeconds() - cpuStart);

            double wallSeconds = 0.0;
            for (size_t b = 0; b < measuredBlocks; ++b)
            {
                wallSeconds += blockSecondsTaken[b];
                leastBlockSeconds[b] = std::min (leastBlockSeconds[b], blockSecondsTaken[b]);
                largestRawBlockSeconds = std::max (largestRawBlockSeconds, blockSecondsTaken[b]);
            }
            leastWallSeconds = std::min (leastWallSeconds, wallSeconds);
            lastState = processor->getPipeline().getStateMachine().getState();
            lagBudget = processor->getPipeline().getLagBudget();
        }
        state.SetIterationTime (leastWallSeconds);
    }

    const auto slowest = std::max_element (leastBlockSeconds.begin(), leastBlockSeconds.end());
    state.counters["max_block_at_s"] = static_cast<double> (slowest - leastBlockSeconds.begin()) * blockSeconds;

    auto sorted = leastBlockSeconds;
    const auto p999 = sorted.begin() + static_cast<std::ptrdiff_t> (0.999 * static_cast<double> (sorted.size() - 1));
    std::nth_element (sorted.begin(), p999, sorted.end());

    const BlockCost cost{ 100.0 * leastCpuSeconds / audioSeconds,
                          100.0 * *std::max_element (sorted.begin(), sorted.end()) / blockSeconds,
                          100.0 * *p999 / blockSeconds,
                          100.0 * largestRawBlockSeconds / blockSeconds,
                          100.0 * static_cast<double> (blocksInSustain) / static_cast<double> (measuredBlocks),
                          lagBudget };
    results[{ blockSize, static_cast<int> (sampleRate) }] = cost;

    // Percent figures; the library shows values under 1 with an "m" (0.5 % reads 500m).
    state.counters["cpu_pct"] = cost.cpuPercent;
    state.counters["max_block_pct"] = cost.slowestPercent;
    state.counters["p999_block_pct"] = cost.p999Percent;
    state.counters["raw_max_block_pct"] = cost.rawSlowestPercent;
    state.counters["state"] = static_cast<double> (lastState);
    state.counters["in_sustain_pct"] = cost.sustainPercent;
    state.counters["lag_budget"] = cost.lagBudget;
}
BENCHMARK (BM_ProcessBlockInSustain)
    ->ArgNames ({ "rate", "block" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 16, 32, 64, 128, 256, 512, 1024, 2048 } })
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ProcessBlockInSustain)
    ->ArgNames ({ "rate", "block" })
    ->ArgsProduct ({ { 88200, 176400, 192000 }, { 128, 512 } })
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
} // namespace

void feedback::bench::printProcessorSummary()
{
    if (results.empty())
        return;

    const int rates[] = { 44100, 48000, 96000 };
    std::printf ("\nprocessBlock with a held note in Sustain, %.0f s of audio per case, %d runs: CPU time per second\n"
                 "of audio, and the slowest and 99.9th-percentile block against the block's own duration, in %%\n"
                 "(each block's time is its least over the runs, on a steady clock)\n",
                 measuredSeconds, runs);
    std::printf ("%6s", "");
    for (const int rate : rates)
        std::printf (" | %12.1f kHz%4s", rate / 1000.0, "");
    std::printf ("\n%6s", "block");
    for (int column = 0; column < 3; ++column)
        std::printf (" | %6s %6s %6s", "cpu", "max", "p99.9");
    std::printf ("\n");

    for (int block = 16; block <= 2048; block *= 2)
    {
        std::printf ("%6d", block);
        for (const int rate : rates)
        {
            const auto found = results.find ({ block, rate });
            if (found == results.end())
                std::printf (" | %20s", "-");
            else
                std::printf (" | %6.2f %6.2f %6.2f", found->second.cpuPercent, found->second.slowestPercent,
                             found->second.p999Percent);
        }
        std::printf ("\n");
    }

    // Above 50 kHz the analysis runs at the host's rate divided by 2 or 4; only the decimation filter and the
    // voice run at the host's rate.
    std::printf ("\nCPU time per second of audio at each rate against 48 kHz, the same block size\n%6s", "block");
    const int allRates[] = { 48000, 88200, 96000, 176400, 192000 };
    for (const int rate : allRates)
        std::printf (" | %9.1f kHz", rate / 1000.0);
    std::printf ("\n");
    for (const int block : { 128, 512 })
    {
        const auto base = results.find ({ block, 48000 });
        std::printf ("%6d", block);
        for (const int rate : allRates)
        {
            const auto found = results.find ({ block, rate });
            if (found == results.end() || base == results.end())
                std::printf (" | %13s", "-");
            else
                std::printf (" | %5.2f %% %4.2fx", found->second.cpuPercent,
                             found->second.cpuPercent / base->second.cpuPercent);
        }
        std::printf ("\n");
    }

    if (const auto found = results.find ({ 128, 48000 }); found != results.end())
        std::printf ("goal: 48 kHz, 128-sample blocks under 1 %% of one core: %.2f %%, %s\n", found->second.cpuPercent,
                     found->second.cpuPercent < 1.0 ? "met" : "NOT met");

    // What grows with the host's rate (the decimating filter, the voice, the output stage) against what does not.
    const auto base = results.find ({ 128, 48000 });
    if (const auto found = results.find ({ 128, 96000 }); found != results.end() && base != results.end())
    {
        const double ratio = found->second.cpuPercent / base->second.cpuPercent;
        std::printf ("goal: 96 kHz at most 1.3x the cost of 48 kHz, 128-sample blocks: %.2fx, %s\n", ratio,
                     ratio <= 1.3 ? "met" : "NOT met");
    }

    double slowest = 0.0, slowestP999 = 0.0;
    for (const auto& [key, cost] : results)
    {
        if (key.second == 48000 && key.first >= 64)
        {
            slowest = std::max (slowest, cost.slowestPercent);
            slowestP999 = std::max (slowestP999, cost.p999Percent);
        }
    }
    std::printf ("goal: no block over 10 %% of its duration at 48 kHz, blocks of 64 or more: slowest %.1f %% "
                 "(99.9th percentile %.2f %%), %s\n",
                 slowest, slowestP999, slowest < 10.0 ? "met" : "NOT met");
}
