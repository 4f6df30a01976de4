// The host loop of an offline render.
#include "OfflineRenderer.h"

#include <algorithm>

namespace feedback::render
{
Rendering renderOffline (plugin::PluginProcessor& processor, const MonoSignal& input, int blockSize,
                         const ProgressCallback& progress)
{
    // One channel in, one out. The layout is set before prepareToPlay so that the processor
    // prepares for mono and for blocks of at most blockSize samples, which must be positive.
    processor.setPlayConfigDetails (1, 1, input.sampleRate, blockSize);
    processor.prepareToPlay (input.sampleRate, blockSize);

    Rendering rendering;
    rendering.blockSize = blockSize;
    rendering.output.sampleRate = input.sampleRate;
    rendering.output.samples.resize (input.samples.size());
    // The extra one covers a short last block: 1000 samples in blocks of 256 give 3 + 1 = 4
    // records.
    rendering.blocks.reserve (input.samples.size() / static_cast<size_t> (blockSize) + 1);

    juce::AudioBuffer<float> buffer (1, blockSize);
    juce::MidiBuffer midi;
    const size_t total = input.samples.size();
    // Reports are at least about half a percent apart; the minimum of 1 serves inputs shorter than
    // 200 samples.
    const size_t progressStep = std::max<size_t> (total / 200, 1);
    size_t nextProgress = 0;

    for (size_t start = 0; start < total; start += static_cast<size_t> (blockSize))
    {
        // For 1000 samples and blocks of 256, the block starting at 768 holds the remaining 232.
        const auto n = static_cast<int> (std::min (total - start, static_cast<size_t> (blockSize)));
        // A host's last block is simply shorter; the buffer keeps its allocation.
        buffer.setSize (1, n, false, false, true);
        buffer.copyFrom (0, 0, input.samples.data() + start, n);
        processor.processBlock (buffer, midi);
        std::copy_n (buffer.getReadPointer (0), n,
                     rendering.output.samples.begin() + static_cast<std::ptrdiff_t> (start));

        // Read straight after processBlock, before the next block can replace these values. The
        // initialiser below must keep the field order of BlockRecord.
        const auto decided = processor.getPipeline().snapshot();
        rendering.blocks.push_back ({ static_cast<double> (start) / input.sampleRate,
                                      static_cast<int> (processor.telemetry.state.load()),
                                      processor.telemetry.pitch.load(), processor.telemetry.confidence.load(),
                                      decided.level, decided.lockedPitch.present ? decided.lockedPitch.hz : 0.0f });

        if (progress && start >= nextProgress)
        {
            progress (static_cast<double> (start) / static_cast<double> (total));
            nextProgress = start + progressStep;
        }
    }

    processor.releaseResources();
    // An empty input skips the loop, so this is then the only report.
    if (progress)
        progress (1.0);
    return rendering;
}
} // namespace feedback::render
