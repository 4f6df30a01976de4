// The block steps of the pipeline: everything a block decides before its samples are synthesised.
#include "dsp/BlockPipeline.h"

#include "dsp/SupportedSampleRate.h"

namespace feedback::dsp
{
namespace
{
    // 11.6 ms between analysis starts (the single-precision 11.6 over 1000, in double precision).
    constexpr double hopSeconds = 0.011600000381469727;
    constexpr int smallestLagBudget = 16;
    constexpr int largestLagBudget = 1024;
} // namespace

void BlockPipeline::prepare (double requestedRate, int maximumBlockSize) noexcept
{
    const double sampleRate = supportedSampleRate (requestedRate);
    clipStartDetector.prepare (sampleRate);
    decimator.prepare (sampleRate);
    const double analysisRate = decimator.getAnalysisRate();

    envelopeFollower.prepare (analysisRate, 0.005f, 0.1f);
    steadinessTracker.prepare (analysisRate);
    pitchDetector.prepare (analysisRate);
    onsetDetector.prepare (analysisRate);
    stateMachine.prepare (analysisRate);
    voice.prepare (sampleRate);
    noiseFloorTracker.prepare (analysisRate);
    fadingDuckCeiling = 1.0f;

    schedulePitchAnalysis (analysisRate, maximumBlockSize);
}

void BlockPipeline::schedulePitchAnalysis (double analysisRate, int maximumBlockSize) noexcept
{
    hopSamples = static_cast<int> (analysisRate * hopSeconds);
    samplesSinceGridPoint = 0;
    gridPointWaiting = false;

    // The 1023 lags of one analysis are spread over the blocks that surely pass between two grid points, so
    // that every point is analysed whatever the blocks' phase; a block size that is not given gets the
    // smallest slice, which stays cheap whatever blocks come.
    if (maximumBlockSize > 0)
    {
        const int factor = decimator.getFactor();
        const int blockAnalysisSamples = (maximumBlockSize + factor - 1) / factor;
        const int blocksBetweenGridPoints = std::max (1, (hopSamples - 1) / blockAnalysisSamples);
        const int budget = (PitchDetector::lagCount + blocksBetweenGridPoints - 1) / blocksBetweenGridPoints;
        lagBudget = std::clamp (budget, smallestLagBudget, largestLagBudget);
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

BlockPipeline::BlockAnalysis BlockPipeline::analyse (const float* input, int numSamples,
                                                     const BlockParameters& parameters) noexcept
{
    // The floor is learnt while no note is held, and while one is held only once its pitch is no longer heard
    // (the last reading is not a confident one of the held note).
    if (stateMachine.getState() == FeedbackState::Idle)
        noiseFloorTracker.learnBelow (parameters.gateThreshold);
    else if (stateMachine.agreesWithLock (cachedPitch, cachedConfidence))
        noiseFloorTracker.stopLearning();
    else
        noiseFloorTracker.learnFromSettledInput();

    BlockAnalysis analysis;
    for (int i = 0; i < numSamples; ++i)
    {
        const float sample = conditioned (input[i]);
        if (clipStartDetector.startsClip (sample))
        {
            startClip();
            analysis.clipStarted = true;
        }

        float x = 0.0f;
        if (!decimator.push (sample, x))
            continue;

        const float envelope = envelopeFollower.process (x);
        analysis.blockPeak = std::max (analysis.blockPeak, envelope);
        analysis.steadiness = steadinessTracker.process (envelope);
        pitchDetector.pushSample (x);
        noiseFloorTracker.push (envelope, x);
        ++analysis.analysisSamples;
        if (++samplesSinceGridPoint >= hopSamples)
        {
            samplesSinceGridPoint = 0;
            gridPointWaiting = true;
        }
    }
    return analysis;
}

// On a clip's first sample the analysis grids start again, and what the analysis remembers of the last clip's
// note is forgotten; the state machine hears of it in the block's frame.
void BlockPipeline::startClip() noexcept
{
    decimator.restart();
    envelopeFollower.clear();
    noiseFloorTracker.startClip();
    onsetDetector.startClip();
    samplesSinceGridPoint = 0;
    gridPointWaiting = false;
}

BlockPipeline::DuckLine BlockPipeline::runBlockSteps (const float* input, int numSamples,
                                                      const BlockParameters& parameters) noexcept
{
    const auto analysis = analyse (input, numSamples, parameters);
    voice.setParameters (parameters.growl, parameters.wander);

    // A block too short to give one sample at the analysis rate (a few samples at 192 kHz) has nothing new to
    // judge: the last decision and duck gain hold, and the voice runs on.
    if (analysis.analysisSamples == 0 && numSamples > 0)
    {
        voice.beginBlock (stateMachine.getDecision(), parameters.harmonicMode, parameters.stability, numSamples);
        return heldDuckLine();
    }

    advancePitchAnalysis();

    onsetDetector.process (analysis.blockPeak, analysis.steadiness, parameters.gateThreshold, analysis.analysisSamples);

    AnalysisFrame frame;
    frame.steadiness = analysis.steadiness;
    frame.blockPeak = analysis.blockPeak;
    frame.confidence = cachedConfidence;
    frame.pitch = cachedPitch;
    frame.gateClosed = onsetDetector.isGateClosed();
    frame.clipStarted = analysis.clipStarted;
    frame.sensitivity = parameters.sensitivity;
    frame.feedbackAmount = parameters.feedbackAmount;
    frame.attackSeconds = parameters.attackSeconds;
    frame.releaseSeconds = parameters.releaseSeconds;
    frame.gateThreshold = parameters.gateThreshold;
    frame.inputLevel = noiseFloorTracker.getLevel();
    frame.noiseFloor = noiseFloorTracker.getFloor();

    stateMachine.process (frame, analysis.analysisSamples);
    if (stateMachine.getState() == FeedbackState::Idle || analysis.clipStarted)
        pitchDetector.resetTracking();

    voice.beginBlock (stateMachine.getDecision(), parameters.harmonicMode, parameters.stability, numSamples);

    return duckLineFor (numSamples);
}

// At most lagBudget lags of pitch analysis per block keeps the slowest block cheap. Each analysis reads the
// frame that ends on the latest point of the hop grid, wherever the block ends.
void BlockPipeline::advancePitchAnalysis() noexcept
{
    if (!pitchDetector.isAnalysing() && gridPointWaiting)
    {
        pitchDetector.startAnalysis (samplesSinceGridPoint);
        gridPointWaiting = false;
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
    if (toneIsFading())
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

// The duck gain the last block ended on, held flat.
BlockPipeline::DuckLine BlockPipeline::heldDuckLine() const noexcept
{
    const float gain =
        toneIsFading() ? std::min (onsetDetector.getDuckEndGain(), fadingDuckCeiling) : onsetDetector.getDuckEndGain();
    return { gain, gain, 0.0f };
}

bool BlockPipeline::toneIsFading() const noexcept
{
    const auto state = stateMachine.getState();
    return state == FeedbackState::Decay || state == FeedbackState::Idle;
}
} // namespace feedback::dsp
