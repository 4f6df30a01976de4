// Proves the audio thread never touches the heap: every allocation made inside processBlock is counted.
#include "PipelineFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <set>

namespace
{
// Per thread, so only heap use by the thread that raised the flag is counted; allocations that
// other threads make meanwhile stay out of the total. The count itself is shared and therefore
// atomic.
thread_local bool countingAllocations = false;
std::atomic<long> allocationsWhileCounting{ 0 };

void* allocate (std::size_t size)
{
    if (countingAllocations)
        allocationsWhileCounting.fetch_add (1);
    // malloc (0) may return null, which would look like exhausted memory here, so an empty request
    // asks for one byte.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (countingAllocations)
        allocationsWhileCounting.fetch_add (1);
    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 100 bytes at alignment 64 give 163 / 64 = 2 units, or 128 bytes.
    if (void* p = std::aligned_alloc (align, (size + align - 1) / align * align))
        return p;
    throw std::bad_alloc();
}
} // namespace

// Replacing the global allocation functions counts every heap use in this test binary, JUCE's included.
void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size)
{
    return allocate (size);
}
void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateAligned (size, alignment);
}
void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocateAligned (size, alignment);
}
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    std::free (p);
}

namespace feedback::test
{
TEST (AudioThread, ProcessBlockNeverAllocatesInAnyState)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 128;
    plugin::PluginProcessor processor;
    processor.prepareToPlay (rate, blockSize);

    // Silence, a held note (Tracking, Armed, Rising, Sustain), a mute (Decay, Idle), a new note, parameter moves.
    std::vector<float> signal;
    appendSilence (signal, rate, 0.3);
    append (signal, heldNote (110.0, rate, 3.0));
    appendSilence (signal, rate, 2.5);
    append (signal, heldNote (196.0, rate, 1.0));

    juce::AudioBuffer<float> buffer (1, blockSize);
    juce::MidiBuffer midi;
    std::set<dsp::FeedbackState> statesSeen;
    long allocations = 0;

    for (size_t start = 0; start + blockSize <= signal.size(); start += blockSize)
    {
        buffer.copyFrom (0, 0, signal.data() + start, blockSize);
        // Every 50 blocks, 6400 samples or about 0.13 s, the mix flips between 0.3 and 0.8. This
        // happens before counting starts, so whatever the parameter change itself allocates is
        // left out.
        if (start % (blockSize * 50) == 0)
            setParameter (processor, "mix", (start / (blockSize * 50)) % 2 == 0 ? 0.3f : 0.8f);

        allocationsWhileCounting = 0;
        countingAllocations = true;
        processor.processBlock (buffer, midi);
        // Counting stops before the set insertion below, which allocates a node for each new state
        // and would otherwise fail the test.
        countingAllocations = false;
        allocations += allocationsWhileCounting.load();

        statesSeen.insert (processor.getPipeline().getStateMachine().getState());
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (statesSeen.size(), 6u) << "the run must visit all six states to prove anything";
}

TEST (AudioThread, AllocationCounterSeesAllocations)
{
    countingAllocations = true;
    allocationsWhileCounting = 0;
    // Two allocations at least: the vector object and its buffer of 16 floats. Without this check,
    // a zero in the test above could simply mean that the replaced operators were not in use.
    auto* probe = new std::vector<float> (16);
    countingAllocations = false;
    delete probe;
    EXPECT_GE (allocationsWhileCounting.load(), 2);
}
} // namespace feedback::test
