// Turns each block of clean guitar input into the feedback tone: the analysis pass, the pitch-analysis
// schedule, the onset detector, one step of the state machine, the voice's block set-up, and then, sample by
// sample, the ducked wet sample. Plain C++ with fixed-size members; the host-facing work (parameters, ramps,
// the dry/wet mix and the output stage) stays with the caller.
#pragma once

#include "dsp/AnalysisDecimator.h"
#include "dsp/AnalysisFrame.h"
#include "dsp/ClipStartDetector.h"
#include "dsp/EnvelopeFollower.h"
#include "dsp/FeedbackState.h"
#include "dsp/FeedbackStateMachine.h"
#include "dsp/FeedbackVoice.h"
#include "dsp/FiniteSample.h"
#include "dsp/NoiseFloorTracker.h"
#include "dsp/OnsetDetector.h"
#include "dsp/OptionalFrequency.h"
#include "dsp/PitchDetector.h"
#include "dsp/SteadinessTracker.h"

#include <algorithm>

namespace feedback::dsp
{
// The parameter values one block runs with, in the components' own units (the gate threshold linear).
struct BlockParameters
{
    float feedbackAmount = 0.0f;
    float sensitivity = 0.0f;
    float attackSeconds = 0.0f;
    float releaseSeconds = 0.0f;
    int harmonicMode = 0;
    float gateThreshold = 0.0f;
    float stability = 0.0f;
    float growl = 0.0f;
    float wander = 0.0f;
};

// What the pipeline decided in its last block, for telemetry and diagnostics.
struct PipelineSnapshot
{
    OptionalFrequency pitch; // the last pitch the detector published; absent while unvoiced
    float confidence = 0.0f; // the last confidence it published
    FeedbackState state = FeedbackState::Idle;
    float level = 0.0f;            // the feedback level the machine decided
    OptionalFrequency lockedPitch; // the pitch the feedback is tuned to
};

class BlockPipeline
{
public:
    // Prepares every component for the rate, clears all running state, and spreads each pitch analysis over
    // the blocks of one hop for blocks of up to maximumBlockSize samples (0 or less: the smallest slices).
    // The analysis runs at 44.1 or 48 kHz (the host's rate divided by a whole factor), the voice at the host's
    // rate; a rate outside 8 kHz..768 kHz runs at the nearest of those.
    void prepare (double sampleRate, int maximumBlockSize) noexcept;

    // One block. Calls onWetSample (index, wet) once per sample in order, with the feedback tone for that
    // sample already ducked; the callback may overwrite input[index], which the pipeline no longer reads.
    template <typename WetSampleCallback>
    void process (const float* input, int numSamples, const BlockParameters& parameters,
                  WetSampleCallback&& onWetSample) noexcept
    {
        const auto duck = runBlockSteps (input, numSamples, parameters);
        for (int j = 0; j < numSamples; ++j)
            onWetSample (j, voice.process (conditioned (input[j]), stateMachine.getDecision()) * duck.at (j));
    }

    PipelineSnapshot snapshot() const noexcept;

    // Read-only views for diagnostics and tests.
    const FeedbackStateMachine& getStateMachine() const noexcept
    {
        return stateMachine;
    }

    const SteadinessTracker& getSteadinessTracker() const noexcept
    {
        return steadinessTracker;
    }

    const PitchDetector& getPitchDetector() const noexcept
    {
        return pitchDetector;
    }

    const AnalysisDecimator& getDecimator() const noexcept
    {
        return decimator;
    }

    // Samples at the analysis rate between two starts of a pitch analysis.
    int getHopSamples() const noexcept
    {
        return hopSamples;
    }

    int getLagBudget() const noexcept
    {
        return lagBudget;
    }

private:
    // The duck line of one block: a straight line from startGain towards endGain.
    struct DuckLine
    {
        float startGain;
        float endGain;
        float step;

        float at (int sampleIndex) const noexcept
        {
            return startGain + (endGain - startGain) * (static_cast<float> (sampleIndex) * step);
        }
    };

    // What the analysis and the loop see of a sample: anything beyond +30 dB over full scale is limited, so
    // squares and filter states stay far from overflow; a NaN or infinity is silence, since once inside it
    // would stay in the running sums and filter states.
    static float conditioned (float sample) noexcept
    {
        constexpr float inputLimit = 32.0f;
        return isFinite (sample) ? std::clamp (sample, -inputLimit, inputLimit) : 0.0f;
    }

    // What the analysis pass found in one block: the largest envelope, the steadiness after the last sample,
    // and how many samples at the analysis rate the block gave.
    struct BlockAnalysis
    {
        float blockPeak = 0.0f;
        float steadiness = 0.0f;
        int analysisSamples = 0;
        bool clipStarted = false; // the host's digital silence ended in this block
    };

    void schedulePitchAnalysis (double analysisRate, int maximumBlockSize) noexcept;
    BlockAnalysis analyse (const float* input, int numSamples, const BlockParameters& parameters) noexcept;
    DuckLine runBlockSteps (const float* input, int numSamples, const BlockParameters& parameters) noexcept;
    void advancePitchAnalysis() noexcept;
    DuckLine duckLineFor (int numSamples) noexcept;
    DuckLine heldDuckLine() const noexcept;
    bool toneIsFading() const noexcept; // a note's tone that fades or has ended

    void startClip() noexcept;

    ClipStartDetector clipStartDetector;
    AnalysisDecimator decimator;
    NoiseFloorTracker noiseFloorTracker;
    EnvelopeFollower envelopeFollower;
    SteadinessTracker steadinessTracker;
    PitchDetector pitchDetector;
    OnsetDetector onsetDetector;
    FeedbackStateMachine stateMachine;
    FeedbackVoice voice;
    int hopSamples = 512;
    int lagBudget = 128;
    int samplesSinceGridPoint = 0; // analysis samples since the last point of the pitch frames' grid
    bool gridPointWaiting = false; // a grid point passed whose frame has not been analysed
    OptionalFrequency cachedPitch;
    float cachedConfidence = 0.0f;
    float fadingDuckCeiling = 1.0f; // the highest duck gain a fading or ended note's tone may still get
};
} // namespace feedback::dsp
