// A host as busy as a DAW whose player opens editors while the transport runs: plug-in instances processing
// blocks on an audio thread of their own, memory held resident for the session, and several editors opened
// at once on the message thread. Shared by the test that checks how the editors start their processes and
// by the benchmark that times the audio thread meanwhile.
#pragma once

#include "editor/ProcessTree.h"
#include "host/WindowManagerAtoms.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <pthread.h>
#include <thread>
#include <vector>

namespace feedback::test
{
// Memory a host holds for its session, every page written once, so that it is resident: a fork of the host
// would have to copy the page tables of all of it and mark it copy-on-write.
class ResidentMemory
{
public:
    explicit ResidentMemory (size_t megabytes) : bytes (megabytes << 20, 1)
    {
    }

private:
    std::vector<char> bytes;
};

// The instances process block after block of a plucked-string-like tone on a thread of their own, at the pace of
// a 48 kHz device with 128-sample blocks, with real-time priority where the system grants it. How long each
// block took (all instances together) is kept for the message thread, which reads it after the fact.
class AudioThread
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 128;
    static constexpr double blockMs = 1000.0 * blockSize / sampleRate;

    AudioThread (std::vector<juce::AudioPluginInstance*> instancesToRun, double maxSeconds) :
        instances (std::move (instancesToRun)), blockTimesMs ((size_t) (maxSeconds * 1000.0 / blockMs))
    {
        for (auto* instance : instances)
        {
            instance->setPlayConfigDetails (1, 1, sampleRate, blockSize);
            instance->prepareToPlay (sampleRate, blockSize);
        }
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        stopping = true;
        thread.join();
        for (auto* instance : instances)
            instance->releaseResources();
    }

    int blocksDone() const
    {
        return done.load (std::memory_order_acquire);
    }

    // The longest block among blocks [first, last), in ms.
    double longestBlockMs (int first, int last) const
    {
        double longest = 0;
        for (auto block = std::max (0, first); block < std::min (last, blocksDone()); ++block)
            longest = std::max (longest, blockTimesMs[(size_t) block]);
        return longest;
    }

    bool usesRealtimePriority() const
    {
        return realtime.load();
    }

private:
    using Clock = std::chrono::steady_clock;

    void run()
    {
        sched_param priority{};
        priority.sched_priority = 70;
        realtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority) == 0;

        juce::AudioBuffer<float> buffer (1, blockSize);
        juce::MidiBuffer midi;
        const auto period =
            std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double, std::milli> (blockMs));
        double phase = 0;
        auto next = Clock::now();
        for (size_t block = 0; block < blockTimesMs.size() && !stopping; ++block)
        {
            next += period;
            std::this_thread::sleep_until (next);
            const auto start = Clock::now();
            for (auto* instance : instances)
            {
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (0, i, 0.3f * (float) std::sin (phase + 2.0 * M_PI * 196.0 * i / sampleRate));
                instance->processBlock (buffer, midi);
            }
            phase = std::fmod (phase + 2.0 * M_PI * 196.0 * blockSize / sampleRate, 2.0 * M_PI);
            blockTimesMs[block] = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
            done.store ((int) block + 1, std::memory_order_release);
        }
    }

    std::vector<juce::AudioPluginInstance*> instances;
    std::vector<double> blockTimesMs;
    std::atomic<int> done{ 0 };
    std::atomic<bool> stopping{ false }, realtime{ false };
    std::thread thread;
};

// This process's web view helpers: its children started with JUCE's helper flag.
inline int webViewHelpersRunning()
{
    const auto children = childrenOf (getpid());
    return (int) std::count_if (children.begin(), children.end(),
                                [] (pid_t child)
                                { return commandLineOf (child).contains ("--juce-gtkwebkitfork-child"); });
}

// Each instance's editor opened on the desktop in one go, as a host reopening a session with its plug-in
// windows shown does, then the message loop run until every editor's helper runs (at most `timeoutMs`) and
// a second more; closed again as a host closes them.
class OpenEditors
{
public:
    OpenEditors (const std::vector<juce::AudioPluginInstance*>& instances, int timeoutMs)
    {
        for (size_t i = 0; i < instances.size(); ++i)
        {
            editors.emplace_back (instances[i]->createEditorIfNeeded());
            if (editors.back() == nullptr)
                continue;
            editors.back()->setTopLeftPosition (40 * (int) i, 30 * (int) i);
            editors.back()->addToDesktop (0);
            editors.back()->setVisible (true);
        }

        auto* messageManager = juce::MessageManager::getInstance();
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (webViewHelpersRunning() < (int) instances.size() && juce::Time::getMillisecondCounter() < deadline)
            messageManager->runDispatchLoopUntil (20);
        helpers = webViewHelpersRunning();
        messageManager->runDispatchLoopUntil (1000);
    }

    ~OpenEditors()
    {
        editors.clear();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    }

    int helpersStarted() const
    {
        return helpers;
    }

private:
    std::vector<std::unique_ptr<juce::AudioProcessorEditor>> editors;
    int helpers = 0;
};
} // namespace feedback::test
