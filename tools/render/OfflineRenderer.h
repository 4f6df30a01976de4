// Runs the processor over a whole signal the way a host does: prepare once, then block by block.
#pragma once

#include "AudioFiles.h"
#include "plugin/PluginProcessor.h"

#include <functional>
#include <vector>

namespace feedback::render
{
// What the processor published after one block.
struct BlockRecord
{
    double startSeconds;
    int state;
    float pitchHz;
    float confidence;
    float level;    // the feedback level the state machine decided for the block
    float lockedHz; // the pitch the feedback is tuned to, 0 while nothing is locked
};

struct Rendering
{
    MonoSignal output;
    std::vector<BlockRecord> blocks;
    int blockSize = 0;
};

// Called now and then with the fraction done, 0..1.
using ProgressCallback = std::function<void (double fraction)>;

// The processor's parameters must already be set. The output has the input's length and rate.
Rendering renderOffline (plugin::PluginProcessor& processor, const MonoSignal& input, int blockSize,
                         const ProgressCallback& progress = {});
} // namespace feedback::render
