// The audio thread and the message thread at once, as in a host with the editor open: one thread processes
// a held note block by block while another loads programs, restores states, moves parameters and reads the
// telemetry. Under ThreadSanitizer (make test-tsan) this also proves the two share nothing unsynchronised.
#include "PipelineFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace feedback::test
{
using plugin::PluginProcessor;

TEST (Concurrency, ProcessingWhileTheMessageThreadChangesEverything)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 128;
    PluginProcessor processor;
    processor.prepareToPlay (rate, blockSize);

    juce::MemoryBlock savedState;
    processor.setCurrentProgram (3);
    processor.getStateInformation (savedState);
    processor.setCurrentProgram (0);

    const auto note = heldNote (110.0, rate, 2.0);
    std::atomic<bool> audioDone{ false };
    std::vector<float> output;
    output.reserve (note.size());

    std::thread audioThread (
        [&]
        {
            juce::AudioBuffer<float> buffer (1, blockSize);
            juce::MidiBuffer midi;
            for (size_t start = 0; start + blockSize <= note.size(); start += blockSize)
            {
                buffer.copyFrom (0, 0, note.data() + start, blockSize);
                processor.processBlock (buffer, midi);
                output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
            }
            audioDone = true;
        });

    // The message thread's side: programs, state restores, knob moves, telemetry reads, state saves.
    int rounds = 0;
    int badTelemetry = 0;
    auto& parameters = processor.getParameters();
    while (!audioDone)
    {
        processor.setCurrentProgram (rounds % processor.getNumPrograms());
        processor.setStateInformation (savedState.getData(), static_cast<int> (savedState.getSize()));

        auto* parameter = parameters[rounds % parameters.size()];
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (static_cast<float> ((rounds * 37) % 101) / 100.0f);
        parameter->endChangeGesture();

        const auto state = processor.telemetry.state.load (std::memory_order_relaxed);
        const auto pitch = processor.telemetry.pitch.load (std::memory_order_relaxed);
        const auto confidence = processor.telemetry.confidence.load (std::memory_order_relaxed);
        if (state < 0 || state > 5 || !(pitch >= 0.0f) || !(confidence >= 0.0f && confidence <= 1.0f))
            ++badTelemetry;

        juce::MemoryBlock scratch;
        processor.getStateInformation (scratch);
        ++rounds;
    }
    audioThread.join();

    EXPECT_GT (rounds, 1) << "the two threads overlapped";
    EXPECT_EQ (badTelemetry, 0);
    ASSERT_EQ (output.size(), note.size() / blockSize * blockSize);
    for (float sample : output)
        ASSERT_TRUE (std::abs (sample) <= 1.5f) << sample;
}
} // namespace feedback::test
