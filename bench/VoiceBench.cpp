// Cost of the feedback voice alone, per sample, in Sustain at 48 kHz with the default growl and wander: one
// voice, as the plug-in runs it, and four independent voices stepped side by side in one loop. The loop's
// output feeds its next sample, so one voice waits on its own chain of operations; four voices that do not
// wait on each other show how much of that time is waiting rather than work. And the library's tanh in a chain
// of its own, the longest link of the voice's.
#include "dsp/FeedbackDecision.h"
#include "dsp/FeedbackVoice.h"
#include "plugin/Parameters.h"
#include "signals/BasicSignals.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <string_view>
#include <vector>

namespace
{
using feedback::dsp::FeedbackDecision;
using feedback::dsp::FeedbackState;
using feedback::dsp::FeedbackVoice;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;

float defaultOf (const char* id)
{
    for (const auto& spec : feedback::plugin::parameterSpecs)
        if (std::string_view (spec.id) == id)
            return spec.defaultValue;
    return 0.0f;
}

const std::vector<float>& heldNote()
{
    static const auto note = []
    {
        feedback::signals::PluckSettings settings;
        settings.sampleRate = sampleRate;
        settings.seconds = 4.0;
        settings.decaySeconds = 60.0;
        return feedback::signals::makePluck (110.0, settings);
    }();
    return note;
}

FeedbackDecision sustainedNote()
{
    FeedbackDecision decision;
    decision.state = FeedbackState::Sustain;
    decision.level = defaultOf (feedback::plugin::ParameterIds::feedbackAmount);
    decision.lockedPitch = feedback::dsp::OptionalFrequency::of (110.0f);
    decision.noteCount = 1;
    return decision;
}

template <int voiceCount>
void BM_FeedbackVoice (benchmark::State& state)
{
    const auto& note = heldNote();
    const auto decision = sustainedNote();
    const float growl = defaultOf (feedback::plugin::ParameterIds::growl);
    const float wander = defaultOf (feedback::plugin::ParameterIds::wander);
    const float stability = defaultOf (feedback::plugin::ParameterIds::stability);

    std::array<FeedbackVoice, voiceCount> voices;
    for (auto& voice : voices)
        voice.prepare (sampleRate);

    size_t samples = 0;
    for (auto _ : state)
    {
        for (size_t start = 0; start + blockSize <= note.size(); start += blockSize)
        {
            for (auto& voice : voices)
            {
                voice.setParameters (growl, wander);
                voice.beginBlock (decision, 0, stability, blockSize);
            }
            for (size_t n = start; n < start + blockSize; ++n)
                for (auto& voice : voices)
                    benchmark::DoNotOptimize (voice.process (note[n], decision));
        }
        samples += note.size() / blockSize * blockSize;
    }
    // Seconds per sample of one voice (the library writes 48n for 48 ns).
    state.counters["s_per_sample"] = benchmark::Counter (static_cast<double> (samples * voiceCount),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_FeedbackVoice<1>)->Name ("BM_FeedbackVoice/voices:1")->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FeedbackVoice<4>)->Name ("BM_FeedbackVoice/voices:4_side_by_side")->Unit (benchmark::kMillisecond);
// Each tanh waits for the one before, as the voice's does for the loop's last sample: its latency, not its
// throughput.
void BM_LibraryTanhInAChain (benchmark::State& state)
{
    constexpr int chainLength = 1 << 16;
    float x = 0.3f;
    for (auto _ : state)
    {
        for (int i = 0; i < chainLength; ++i)
            x = std::tanh (x * 1.5f);
        benchmark::DoNotOptimize (x);
    }
    state.counters["s_per_tanh"] = benchmark::Counter (static_cast<double> (state.iterations()) * chainLength,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_LibraryTanhInAChain)->Unit (benchmark::kMillisecond);
} // namespace
