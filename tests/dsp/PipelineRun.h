// Plays a whole signal through a BlockPipeline in fixed blocks and keeps, per block, what the pipeline decided:
// enough to tell when a note fed back, when it stopped, and at what pitch.
#pragma once

#include "dsp/BlockPipeline.h"
#include "plugin/FactoryPrograms.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace feedback::testing
{
struct BlockRecord
{
    double endSeconds = 0.0;
    dsp::PipelineSnapshot snapshot;
};

struct PipelineRun
{
    double sampleRate = 48000.0;
    std::vector<BlockRecord> blocks;

    // The end of the first block at or after fromSeconds in the given state, if any.
    std::optional<double> firstTimeIn (dsp::FeedbackState state, double fromSeconds = 0.0) const
    {
        for (const auto& block : blocks)
            if (block.endSeconds >= fromSeconds && block.snapshot.state == state)
                return block.endSeconds;
        return std::nullopt;
    }
};

// A factory program's values in the pipeline's units.
inline dsp::BlockParameters parametersOf (const plugin::FactoryProgram& program)
{
    const auto& v = program.values;
    dsp::BlockParameters parameters;
    parameters.feedbackAmount = v[0];
    parameters.sensitivity = v[1];
    parameters.attackSeconds = v[2];
    parameters.releaseSeconds = v[3];
    parameters.harmonicMode = static_cast<int> (v[4]);
    parameters.gateThreshold = std::pow (10.0f, v[7] / 20.0f);
    parameters.stability = v[8];
    parameters.growl = v[9];
    parameters.wander = v[10];
    return parameters;
}

// The first factory program, Natural Sustain.
inline dsp::BlockParameters naturalSustainParameters()
{
    return parametersOf (plugin::factoryPrograms[0]);
}

// Keeps the ducked feedback tone of every sample in *wet when it is given: what is heard at a mix of 1.
inline PipelineRun runPipeline (const std::vector<float>& signal, double sampleRate, int blockSize,
                                const dsp::BlockParameters& parameters = naturalSustainParameters(),
                                std::vector<float>* wet = nullptr)
{
    if (wet != nullptr)
        wet->assign (signal.size(), 0.0f);
    auto pipeline = std::make_unique<dsp::BlockPipeline>();
    pipeline->prepare (sampleRate, blockSize);

    PipelineRun run;
    run.sampleRate = sampleRate;
    for (std::size_t start = 0; start < signal.size(); start += static_cast<std::size_t> (blockSize))
    {
        const auto n = static_cast<int> (std::min (signal.size() - start, static_cast<std::size_t> (blockSize)));
        pipeline->process (signal.data() + start, n, parameters,
                           [wet, start] (int j, float sample)
                           {
                               if (wet != nullptr)
                                   (*wet)[start + static_cast<std::size_t> (j)] = sample;
                           });
        run.blocks.push_back (
            { static_cast<double> (start + static_cast<std::size_t> (n)) / sampleRate, pipeline->snapshot() });
    }
    return run;
}
} // namespace feedback::testing
