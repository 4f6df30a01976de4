// The block steps of the pipeline: everything a block decides before its samples are synthesised.
#include "dsp/BlockPipeline.h"

#include <cmath>

namespace feedback::dsp
{
namespace
{
    // 11.6 ms between analysis starts (the single-precision 11.6 over 1000, in double precision).
    constexpr double hopSeconds = 0.011600000381469727;
    constexpr int smallestLagBudget = 16;
    constexpr int largestLagBudget = 1024;
} // namespace

void BlockPipeline::prepare (double sampleRate, int maximumBlockSize) noexcept
{
    envelopeFollower.prepare (sampleRate, 0.005f, 0.1f);
    steadinessTracker.prepare (sampleRate);
    pitchDetector.prepare (sampleRate);
    onsetDetector.prepare (sampleRate);
    stateMachine.prepare (sampleRate);
    voice.prepare (sampleRate);
    fadingDuckCeiling = 1.0f;

    schedulePitchAnalysis (sampleRate, maximumBlockSize);
}

void BlockPipeline::schedulePitchAnalysis (double sampleRate, int maximumBlockSize) noexcept
{
    hopSamples = static_cast<int> (sampleRate * hopSeconds);
    hopCounter = hopSamples; // the first block starts an analysis

    // The 1023 lags of one analysis are spread over the blocks of one hop; a block size that is not given
    // gets the smallest slice, which stays cheap whatever blocks come.
    if (maximumBlockSize > 0)
    {
        const double blockMs = maximumBlockSize * 1000.0 / sampleRate;
        const double budget = std::ceil (1024.0 / std::max (hopSeconds * 1000.0 / blockMs, 1.0));
        lagBudget = static_cast<int> (std::clamp (budget, double (smallestLagBudget), double (largestLagBudget)));
    }
    else
    {
        lagBudget = smallestLagBudget;
    }

    cachedPitch = OptionalFrequency::absent();
    cachedConfidence = 0.0f;
}

PipelineSnapshot BlockPipeline::snapshot() const noexcept
{
    return { cachedPitch, cachedConfidence, stateMachine.getState(), stateMachine.getLevel(),
             stateMachine.getLockedPitch() };
}

BlockPipeline::DuckLine BlockPipeline::runBlockSteps (const float* input, int numSamples,
                                                      const BlockParameters& parameters) noexcept
{
    float blockPeak = 0.0f;
    float steadiness = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = conditioned (input[i]);
        const float envelope = envelopeFollower.process (x);
        blockPeak = std::max (blockPeak, envelope);
        steadiness = steadinessTracker.process (envelope);
        pitchDetector.pushSample (x);
    }

    advancePitchAnalysis (numSamples);

    onsetDetector.process (blockPeak, steadiness, parameters.gateThreshold, numSamples);

    AnalysisFrame frame;
    frame.steadiness = steadiness;
    frame.blockPeak = blockPeak;
    frame.confidence = cachedConfidence;
    frame.pitch = cachedPitch;
    frame.gateClosed = onsetDetector.isGateClosed();
    frame.sensitivity = parameters.sensitivity;
    frame.feedbackAmount = parameters.feedbackAmount;
    frame.attackSeconds = parameters.attackSeconds;
    frame.releaseSeconds = parameters.releaseSeconds;
    frame.gateThreshold = parameters.gateThreshold;

    stateMachine.process (frame, numSamples);
    if (stateMachine.getState() == FeedbackState::Idle)
        pitchDetector.resetTracking();

    voice.setParameters (parameters.growl, parameters.wander);
    voice.beginBlock (stateMachine.getDecision(), parameters.harmonicMode, parameters.stability, numSamples);

    return duckLineFor (numSamples);
}

// At most lagBudget lags of pitch analysis per block keeps the slowest block cheap.
void BlockPipeline::advancePitchAnalysis (int numSamples) noexcept
{
    hopCounter += numSamples;
    if (!pitchDetector.isAnalysing() && hopCounter >= hopSamples)
    {
        pitchDetector.startAnalysis();
        hopCounter = 0;
    }
    if (pitchDetector.isAnalysing() && pitchDetector.advanceAnalysis (lagBudget))
    {
        cachedPitch = pitchDetector.getPitch();
        cachedConfidence = pitchDetector.getConfidence();
    }
}

// The tone of a note that fades or has ended is only ever ducked further: a DI's noise floor reopens the duck
// a second or so after a mute, which would lift the fading tail again.
BlockPipeline::DuckLine BlockPipeline::duckLineFor (int numSamples) noexcept
{
    float duckStart = onsetDetector.getDuckStartGain();
    float duckEnd = onsetDetector.getDuckEndGain();
    const auto state = stateMachine.getState();
    if (state == FeedbackState::Decay || state == FeedbackState::Idle)
    {
        duckStart = std::min (duckStart, fadingDuckCeiling);
        duckEnd = std::min (duckEnd, duckStart);
        fadingDuckCeiling = duckEnd;
    }
    else
    {
        fadingDuckCeiling = 1.0f;
    }

    const float step = numSamples > 0 ? 1.0f / static_cast<float> (numSamples) : 0.0f;
    return { duckStart, duckEnd, step };
}
} // namespace feedback::dsp
