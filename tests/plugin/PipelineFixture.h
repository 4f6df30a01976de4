// Runs the processor block by block over a signal the way a host does, recording what each block decided.
#pragma once

#include "ProcessorFixture.h"
#include "signals/BasicSignals.h"

#include <algorithm>
#include <vector>

namespace feedback::test
{
struct BlockRecord
{
    dsp::FeedbackState state;
    float level;
    float pitch;
    float confidence;
};

struct Rendering
{
    std::vector<float> output;
    std::vector<BlockRecord> blocks;

    bool reached (dsp::FeedbackState state) const
    {
        return std::any_of (blocks.begin(), blocks.end(), [state] (const BlockRecord& b) { return b.state == state; });
    }

    // Index of the first block at or after `from` in the given state, or -1.
    int firstBlockIn (dsp::FeedbackState state, size_t from = 0) const
    {
        for (size_t i = from; i < blocks.size(); ++i)
            if (blocks[i].state == state)
                return static_cast<int> (i);
        return -1;
    }
};

inline Rendering render (plugin::PluginProcessor& processor, const std::vector<float>& input, int blockSize)
{
    Rendering result;
    result.output.reserve (input.size());
    juce::AudioBuffer<float> buffer (1, blockSize);
    juce::MidiBuffer midi;

    for (size_t start = 0; start < input.size(); start += size_t (blockSize))
    {
        const int n = static_cast<int> (std::min (input.size() - start, size_t (blockSize)));
        buffer.setSize (1, n, false, false, true);
        buffer.copyFrom (0, 0, input.data() + start, n);
        processor.processBlock (buffer, midi);
        result.output.insert (result.output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        result.blocks.push_back ({ processor.getPipeline().getStateMachine().getState(),
                                   processor.getPipeline().getStateMachine().getLevel(),
                                   processor.telemetry.pitch.load(), processor.telemetry.confidence.load() });
    }
    return result;
}

// A plucked string that rings for a long time, the way a player holds a note for feedback.
inline std::vector<float> heldNote (double frequencyHz, double sampleRate, double seconds)
{
    feedback::signals::PluckSettings settings;
    settings.sampleRate = sampleRate;
    settings.seconds = seconds;
    settings.decaySeconds = 12.0;
    return feedback::signals::makePluck (frequencyHz, settings);
}

inline void append (std::vector<float>& signal, const std::vector<float>& more)
{
    signal.insert (signal.end(), more.begin(), more.end());
}

inline void appendSilence (std::vector<float>& signal, double sampleRate, double seconds)
{
    signal.insert (signal.end(), static_cast<size_t> (sampleRate * seconds), 0.0f);
}
} // namespace feedback::test
