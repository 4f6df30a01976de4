// Hours of audio through the processor, faster than real time, the way a long session treats it: every
// parameter automated, programs and saved states loaded between blocks, block sizes from 1 to 4096 without a
// new prepare, rate changes, silence, DC, full-scale squares and clipping input. Every output sample stays
// finite and within 1.5, every long silence ends in Idle, a held note behaves at the end as at the start,
// memory stays flat, and the steadiness tracker's running sums keep describing their window.
//
// TOLVANE_SOAK_SECONDS sets the length of audio (default 150 s; `make soak` runs six hours).
#include "plugin/PluginProcessor.h"
#include "signals/BasicSignals.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <numbers>
#include <numeric>
#include <random>
#include <unistd.h>
#include <vector>

namespace feedback::test
{
namespace
{
    using dsp::FeedbackState;
    using plugin::PluginProcessor;

    // AddressSanitizer holds freed memory back in quarantine, so resident memory grows by design there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr bool underSanitizer = true;
#elif defined(__has_feature)
    constexpr bool underSanitizer = __has_feature (address_sanitizer) || __has_feature (thread_sanitizer);
#else
    constexpr bool underSanitizer = false;
#endif

    constexpr int maximumBlockSize = 4096;
    constexpr double silenceSeconds = 4.0;

    double soakSeconds()
    {
        if (const char* text = std::getenv ("TOLVANE_SOAK_SECONDS"))
            if (const double seconds = std::atof (text); seconds > 0.0)
                return seconds;
        return 150.0;
    }

    long residentBytes()
    {
        long pages = 0, resident = 0;
        if (FILE* statm = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
                resident = 0;
            std::fclose (statm);
        }
        return resident * sysconf (_SC_PAGESIZE);
    }

    // What the tracker would decide from its sums: below the minimum mean nothing (-1), else the target.
    double steadinessTarget (double sum, double sumOfSquares)
    {
        constexpr double n = dsp::SteadinessTracker::windowLength;
        const double mean = static_cast<float> (sum / n);
        if (!(mean >= 0.001))
            return -1.0;
        const double variance = std::max (sumOfSquares / n - sum * sum / (n * n), 0.0);
        return 1.0 - std::min (std::sqrt (variance) / (mean + 1e-6), 1.0);
    }

    // How far the incrementally kept sums wander from a fresh sum of the window, over the whole run.
    struct DriftRecord
    {
        long comparisons = 0;
        double largestSumError = 0.0;
        double largestSumOfSquaresError = 0.0;
        double largestTargetError = 0.0; // both sums above the minimum mean
        long minimumMeanDecisionsChanged = 0;

        void compare (const dsp::SteadinessTracker& tracker)
        {
            double sum = 0.0, sumOfSquares = 0.0;
            for (float value : tracker.window)
            {
                sum += value;
                sumOfSquares += static_cast<double> (value) * value;
            }
            ++comparisons;
            largestSumError = std::max (largestSumError, std::abs (tracker.runningSum - sum));
            largestSumOfSquaresError =
                std::max (largestSumOfSquaresError, std::abs (tracker.runningSumOfSquares - sumOfSquares));

            const double kept = steadinessTarget (tracker.runningSum, tracker.runningSumOfSquares);
            const double fresh = steadinessTarget (sum, sumOfSquares);
            if ((kept < 0.0) != (fresh < 0.0))
                ++minimumMeanDecisionsChanged;
            else if (kept >= 0.0)
                largestTargetError = std::max (largestTargetError, std::abs (kept - fresh));
        }
    };

    class Soak
    {
    public:
        Soak()
        {
            processor.getStateInformation (referenceState);
            for (int program = 0; program < processor.getNumPrograms(); ++program)
            {
                processor.setCurrentProgram (program);
                processor.getStateInformation (programStates.emplace_back());
            }
            processor.setStateInformation (referenceState.getData(), static_cast<int> (referenceState.getSize()));
            signal.reserve (static_cast<size_t> (192000.0 * 6.0));
        }

        PluginProcessor processor;
        std::mt19937 random{ 20261213u };
        juce::AudioBuffer<float> buffer{ 1, maximumBlockSize };
        juce::MidiBuffer midi;
        juce::MemoryBlock referenceState;
        std::vector<juce::MemoryBlock> programStates;
        std::vector<float> signal;
        double rate = 48000.0;

        double audioSeconds = 0.0;
        long blocks = 0;
        long badSamples = 0;
        long silencesNotEndingInIdle = 0;
        long silences = 0;
        long programChanges = 0;
        long stateRestores = 0;
        long prepares = 0;
        std::array<long, 11> parameterMoves{};
        DriftRecord drift;

        double uniform (double low, double high)
        {
            return std::uniform_real_distribution<double> (low, high) (random);
        }

        int blockSize()
        {
            // Log-uniform over 1..4096: single samples and whole 4096-sample blocks both come up often.
            const auto size = static_cast<int> (std::exp (uniform (0.0, std::log (maximumBlockSize + 1.0))));
            return std::clamp (size, 1, maximumBlockSize);
        }

        void prepare (double sampleRate)
        {
            rate = sampleRate;
            processor.prepareToPlay (rate, maximumBlockSize);
            ++prepares;
        }

        // Between two blocks, now and then, what a host and the editor do.
        void hostEvent()
        {
            const auto roll = std::uniform_int_distribution<int> (0, 63) (random);
            auto& parameters = processor.getParameters();
            if (roll < 6)
            {
                const auto index = std::uniform_int_distribution<int> (0, parameters.size() - 1) (random);
                parameters[index]->setValueNotifyingHost (static_cast<float> (uniform (0.0, 1.0)));
                ++parameterMoves[static_cast<size_t> (index)];
            }
            else if (roll == 6)
            {
                processor.setCurrentProgram (std::uniform_int_distribution<int> (-1, 6) (random));
                ++programChanges;
            }
            else if (roll == 7)
            {
                const auto& state = programStates[std::uniform_int_distribution<size_t> (0, 4) (random)];
                processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
                ++stateRestores;
            }
        }

        void play (const std::vector<float>& input, bool withHostEvents = true, int fixedBlockSize = 0)
        {
            size_t position = 0;
            while (position < input.size())
            {
                const int n = static_cast<int> (std::min<size_t> (
                    fixedBlockSize > 0 ? size_t (fixedBlockSize) : size_t (blockSize()), input.size() - position));
                std::copy (input.begin() + std::ptrdiff_t (position),
                           input.begin() + std::ptrdiff_t (position + size_t (n)), buffer.getWritePointer (0));
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 1, n);
                processor.processBlock (block, midi);

                for (int i = 0; i < n; ++i)
                    if (!(std::abs (block.getSample (0, i)) <= 1.5f))
                        ++badSamples;

                if (++blocks % 16 == 0)
                    drift.compare (processor.getPipeline().getSteadinessTracker());
                if (withHostEvents)
                    hostEvent();
                position += size_t (n);
            }
            audioSeconds += static_cast<double> (input.size()) / rate;
        }

        void playSilence()
        {
            signal.assign (static_cast<size_t> (silenceSeconds * rate), 0.0f);
            play (signal);
            ++silences;
            drift.compare (processor.getPipeline().getSteadinessTracker());
            if (processor.getPipeline().getStateMachine().getState() != FeedbackState::Idle)
                ++silencesNotEndingInIdle;
        }

        std::vector<float> pluck (double frequencyHz, double seconds, float peak, double decaySeconds = 12.0)
        {
            feedback::signals::PluckSettings settings;
            settings.sampleRate = rate;
            settings.seconds = seconds;
            settings.decaySeconds = decaySeconds;
            settings.peak = peak;
            settings.seed = static_cast<std::uint32_t> (random());
            return feedback::signals::makePluck (frequencyHz, settings);
        }

        void fillTone (double seconds, const std::function<float (double phase)>& shape)
        {
            const double frequency = uniform (80.0, 500.0);
            signal.resize (static_cast<size_t> (seconds * rate));
            for (size_t i = 0; i < signal.size(); ++i)
            {
                const double phase = std::fmod (static_cast<double> (i) * frequency / rate, 1.0);
                signal[i] = shape (phase);
            }
        }

        // One round of everything a session throws at the plug-in.
        void playRound()
        {
            const double twoPi = 2.0 * std::numbers::pi;
            play (pluck (uniform (82.0, 660.0), uniform (2.0, 5.0), static_cast<float> (uniform (0.02, 0.8))));
            playSilence();

            const auto offset = static_cast<float> (uniform (0.05, 0.5) * (random() % 2 ? 1.0 : -1.0));
            signal.assign (static_cast<size_t> (uniform (0.5, 1.5) * rate), offset);
            play (signal);
            auto withOffset = pluck (uniform (82.0, 660.0), uniform (1.0, 3.0), 0.4f);
            for (auto& sample : withOffset)
                sample += offset;
            play (withOffset);

            fillTone (uniform (1.0, 3.0), [] (double phase) { return phase < 0.5 ? 1.0f : -1.0f; });
            play (signal);
            const double drive = uniform (1.5, 4.0);
            const bool hardClipped = random() % 2 == 0;
            fillTone (uniform (1.0, 3.0),
                      [&] (double phase)
                      {
                          const auto x = static_cast<float> (drive * std::sin (twoPi * phase));
                          return hardClipped ? std::clamp (x, -1.0f, 1.0f) : x;
                      });
            play (signal);
            playSilence();

            for (int note = 0; note < 4; ++note)
                play (pluck (uniform (82.0, 990.0), uniform (0.2, 1.0), static_cast<float> (uniform (0.1, 0.9)), 2.0));

            // A quiet steady note straight after loud clipping: where stale sums would show first.
            fillTone (0.5, [&] (double phase) { return static_cast<float> (3.0 * std::sin (twoPi * phase)); });
            play (signal);
            play (pluck (uniform (82.0, 330.0), 3.0, 0.02f));
            playSilence();

            // The message thread's turn, as in a host: pending change messages and the parameter timers run.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }

        struct HeldNoteResult
        {
            double secondsToSustain = -1.0;
            float pitch = 0.0f;
            bool idleAfterwards = false;
        };

        // The default settings, a 110 Hz note held for four seconds in 256-sample blocks, then silence.
        HeldNoteResult heldNoteCheck()
        {
            processor.setStateInformation (referenceState.getData(), static_cast<int> (referenceState.getSize()));
            const auto note = pluck (110.0, 4.0, 0.5f);
            HeldNoteResult result;
            size_t position = 0;
            while (position + 256 <= note.size())
            {
                std::copy (note.begin() + std::ptrdiff_t (position), note.begin() + std::ptrdiff_t (position + 256),
                           buffer.getWritePointer (0));
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 1, 256);
                processor.processBlock (block, midi);
                for (int i = 0; i < 256; ++i)
                    if (!(std::abs (block.getSample (0, i)) <= 1.5f))
                        ++badSamples;
                position += 256;
                if (result.secondsToSustain < 0.0
                    && processor.getPipeline().getStateMachine().getState() == FeedbackState::Sustain)
                    result.secondsToSustain = static_cast<double> (position) / rate;
            }
            audioSeconds += static_cast<double> (position) / rate;
            result.pitch = processor.telemetry.pitch.load();
            signal.assign (static_cast<size_t> (silenceSeconds * rate), 0.0f);
            play (signal, false, 256);
            result.idleAfterwards = processor.getPipeline().getStateMachine().getState() == FeedbackState::Idle;
            return result;
        }
    };
} // namespace

TEST (Soak, HoursOfHostLifeLeaveTheProcessorAsItWas)
{
    // The test's own signal buffers are large; with a fixed threshold they always come from and go back to
    // the system, so the resident size shows the processor's memory rather than the heap's high-water mark.
    mallopt (M_MMAP_THRESHOLD, 256 * 1024);

    const double targetSeconds = soakSeconds();
    const auto startTime = std::chrono::steady_clock::now();

    Soak soak;
    soak.prepare (48000.0);
    const auto first = soak.heldNoteCheck();
    ASSERT_GT (first.secondsToSustain, 0.0) << "a held note reaches Sustain on a fresh processor";
    ASSERT_TRUE (first.idleAfterwards);

    // A few long stretches between prepares, so that slow drift has room to show; the last one at 48 kHz.
    constexpr double rates[] = { 48000.0, 44100.0, 96000.0, 192000.0 };
    const int stretches = std::clamp (static_cast<int> (targetSeconds / 1800.0), 4, 12);
    long residentAfterFirstStretch = 0;
    for (int stretch = 0; stretch < stretches; ++stretch)
    {
        soak.prepare (rates[(stretches - 1 - stretch) % 4]);
        const double stretchEnd = targetSeconds * (stretch + 1) / stretches;
        while (soak.audioSeconds < stretchEnd)
            soak.playRound();
        if (stretch == 0)
            residentAfterFirstStretch = residentBytes();
        std::printf ("soak: stretch %d at %.0f Hz done, %.0f s of audio, resident %.1f MB\n", stretch + 1, soak.rate,
                     soak.audioSeconds, residentBytes() / 1048576.0);
    }
    ASSERT_EQ (soak.rate, 48000.0);

    const auto last = soak.heldNoteCheck();
    const long residentAtEnd = residentBytes();
    const double wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - startTime).count();

    EXPECT_EQ (soak.badSamples, 0) << "output samples that were not finite or exceeded 1.5";
    EXPECT_EQ (soak.silencesNotEndingInIdle, 0) << "of " << soak.silences << " long silences";
    ASSERT_GT (last.secondsToSustain, 0.0) << "the held note still reaches Sustain at the end";
    EXPECT_NEAR (last.secondsToSustain, first.secondsToSustain, 0.05);
    EXPECT_NEAR (last.pitch, first.pitch, 0.5f);
    EXPECT_TRUE (last.idleAfterwards);
    for (size_t i = 0; i < soak.parameterMoves.size(); ++i)
        EXPECT_GT (soak.parameterMoves[i], 0) << "parameter " << plugin::parameterSpecs[i].id << " was automated";
    EXPECT_GT (soak.programChanges, 0);
    EXPECT_GT (soak.stateRestores, 0);
    if (!underSanitizer)
    {
        EXPECT_LT (residentAtEnd - residentAfterFirstStretch, 4L << 20) << "resident memory grew";
    }

    // The sums start afresh once per pass round the window; in between, rounding after loud input can still
    // move the target by about a hundredth for less than a window, but never piles up.
    EXPECT_EQ (soak.drift.minimumMeanDecisionsChanged, 0);
    EXPECT_LT (soak.drift.largestTargetError, 0.05);

    std::printf ("soak: %.0f s of audio (%.2f h) in %.1f s wall, %.0fx real time; %ld blocks, %ld prepares, "
                 "%ld program changes, %ld state restores, %ld silences\n",
                 soak.audioSeconds, soak.audioSeconds / 3600.0, wallSeconds, soak.audioSeconds / wallSeconds,
                 soak.blocks, soak.prepares, soak.programChanges, soak.stateRestores, soak.silences);
    std::printf ("soak: held note to Sustain %.3f s at the start, %.3f s at the end; pitch %.2f / %.2f Hz\n",
                 first.secondsToSustain, last.secondsToSustain, first.pitch, last.pitch);
    std::printf ("soak: resident memory %.1f MB after the first stretch, %.1f MB at the end\n",
                 residentAfterFirstStretch / 1048576.0, residentAtEnd / 1048576.0);
    std::printf ("soak: steadiness sums over %ld comparisons: largest error %.3g (sum), %.3g (sum of squares); "
                 "largest target error %.3g; minimum-mean decisions changed %ld\n",
                 soak.drift.comparisons, soak.drift.largestSumError, soak.drift.largestSumOfSquaresError,
                 soak.drift.largestTargetError, soak.drift.minimumMeanDecisionsChanged);
}
} // namespace feedback::test

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
