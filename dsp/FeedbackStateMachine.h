// Decides once per block whether the held note feeds back and how loud: Idle, Tracking, Armed, Rising,
// Sustain, Decay. Never touches audio samples.
#pragma once

#include "dsp/AnalysisFrame.h"
#include "dsp/FeedbackDecision.h"
#include "dsp/FeedbackState.h"
#include "dsp/OptionalFrequency.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace feedback::dsp
{
class FeedbackStateMachine
{
public:
    // Sets the hold times and returns to Idle with no lock and level 0, whatever the machine was doing.
    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        armHoldSamples = static_cast<std::int32_t> (sampleRate * 0.06);
        dropoutHoldSamples = static_cast<std::int32_t> (sampleRate * 0.3);
        samplesSinceSpike = spikeCountCap(); // a fresh machine counts as long spike-free
        pitchAwayHoldSamples = static_cast<std::int32_t> (sampleRate * 0.25);
        floorHoldSamples = static_cast<std::int32_t> (sampleRate * 0.5);

        decision.state = FeedbackState::Idle;
        decision.level = 0.0f;
        decision.lockedPitch = OptionalFrequency::absent();
        decision.noteCount = 0;
        smoothedPeak = 0.0f;
        spike = false;
        pitchAwaySamples = 0;
        dropoutSamples = 0;
        floorSamples = 0;
        armedSamples = 0;
    }

    // One step per audio block, with that block's sample count (0 allowed). At most one transition.
    void process (const AnalysisFrame& frame, int numSamples) noexcept
    {
        updateBlockValues (frame, numSamples);

        if (frame.clipStarted && decision.state != FeedbackState::Idle)
        {
            startClip (frame);
            return;
        }

        switch (decision.state)
        {
            case FeedbackState::Idle:
                if (frame.blockPeak > frame.gateThreshold && frame.steadiness > 0.1f)
                    enter (FeedbackState::Tracking, frame);
                break;

            case FeedbackState::Tracking:
                if (frame.blockPeak < 0.5f * frame.gateThreshold)
                    enter (FeedbackState::Idle, frame);
                else if (canArm (frame))
                    enter (FeedbackState::Armed, frame);
                else
                    releaseHeldLevel();
                break;

            case FeedbackState::Armed:
                if (isDropout (frame))
                {
                    enter (FeedbackState::Decay, frame);
                }
                else if (spike)
                {
                    enter (FeedbackState::Tracking, frame); // re-plucked or still unsettled: the lock stays
                }
                else
                {
                    armedSamples += numSamples;
                    if (armedSamples >= armHoldSamples)
                        enter (FeedbackState::Rising, frame);
                }
                break;

            case FeedbackState::Rising:
                if (endsFeedback (frame, numSamples))
                {
                    enter (FeedbackState::Decay, frame);
                }
                else
                {
                    followPitch (frame);
                    decision.level += riseStep;
                    if (!(decision.level < frame.feedbackAmount))
                    {
                        decision.level = frame.feedbackAmount;
                        enter (FeedbackState::Sustain, frame);
                    }
                }
                break;

            case FeedbackState::Sustain:
                if (endsFeedback (frame, numSamples))
                {
                    enter (FeedbackState::Decay, frame);
                }
                else
                {
                    followPitch (frame);
                    decision.level = frame.feedbackAmount;
                }
                break;

            case FeedbackState::Decay:
                if (canResume (frame))
                {
                    enter (FeedbackState::Rising, frame); // rises again from the present level
                }
                else if (pitchJumped (frame) && canArm (frame))
                {
                    enter (FeedbackState::Armed, frame);
                }
                else
                {
                    decision.level *= frame.gateClosed ? fastReleaseFactor : releaseFactor;
                    if (!(decision.level > 0.005f))
                        enter (FeedbackState::Idle, frame);
                }
                break;
        }
    }

    // What the machine decided in its last step: the voice reads it on every sample.
    const FeedbackDecision& getDecision() const noexcept
    {
        return decision;
    }
    FeedbackState getState() const noexcept
    {
        return decision.state;
    }
    float getLevel() const noexcept
    {
        return decision.level;
    }
    OptionalFrequency getLockedPitch() const noexcept
    {
        return decision.lockedPitch;
    }
    std::int32_t getNoteCount() const noexcept
    {
        return decision.noteCount;
    }

    // Per-block values, exposed for diagnostics and tests.
    float getRiseStep() const noexcept
    {
        return riseStep;
    }
    float getReleaseFactor() const noexcept
    {
        return releaseFactor;
    }
    float getFastReleaseFactor() const noexcept
    {
        return fastReleaseFactor;
    }
    float getSmoothedPeak() const noexcept
    {
        return smoothedPeak;
    }
    bool isSpike() const noexcept
    {
        return spike;
    }
    std::int32_t getSamplesSinceSpike() const noexcept
    {
        return samplesSinceSpike;
    }
    std::int32_t getRequiredSteadySamples() const noexcept
    {
        return requiredSteadySamples;
    }
    float getSteadinessThreshold() const noexcept
    {
        return steadinessThreshold;
    }

    // The band of pitch ratios pitch / lockedPitch that counts as the same note; NaN counts as outside.
    static constexpr float lowestLockRatio = 0.58823526f; // one float step below 1 / 1.7
    static constexpr float highestLockRatio = 1.7f;

    static bool isInsideLockRange (float pitchHz, float lockedHz) noexcept
    {
        const auto ratio = pitchHz / lockedHz;
        return ratio >= lowestLockRatio && ratio <= highestLockRatio;
    }

    // A confident pitch reading that agrees with the lock: inside its range, or any confident reading while
    // nothing is locked. While Rising or Sustain the lock follows such readings.
    bool agreesWithLock (OptionalFrequency pitch, float confidence) const noexcept
    {
        return pitch.present && confidence >= confidentPitch
               && (!decision.lockedPitch.present || isInsideLockRange (pitch.hz, decision.lockedPitch.hz));
    }

private:
    FeedbackDecision decision;
    double sampleRate = 44100.0;
    float riseStep = 0.0f;
    float releaseFactor = 1.0f;
    float fastReleaseFactor = 1.0f;
    std::int32_t armedSamples = 0;
    std::int32_t armHoldSamples = 0;
    std::int32_t dropoutSamples = 0;
    std::int32_t dropoutHoldSamples = 0;
    float smoothedPeak = 0.0f;
    bool spike = false;
    std::int32_t samplesSinceSpike = 0;
    std::int32_t requiredSteadySamples = 0;
    std::int32_t pitchAwaySamples = 0;
    std::int32_t pitchAwayHoldSamples = 0;
    std::int32_t floorSamples = 0;
    std::int32_t floorHoldSamples = 0;
    float steadinessThreshold = 0.0f;

    static constexpr float confidentPitch = 0.6f;

    std::int32_t spikeCountCap() const noexcept
    {
        return static_cast<std::int32_t> (sampleRate * 10.0);
    }

    void updateBlockValues (const AnalysisFrame& frame, int numSamples) noexcept
    {
        const auto srf = static_cast<float> (sampleRate);
        const auto n = static_cast<float> (numSamples);

        riseStep = n / (srf * frame.attackSeconds);
        releaseFactor = std::exp (-(n / (srf * frame.releaseSeconds)));
        fastReleaseFactor = std::min (std::exp ((-8.333334f / srf) * n), releaseFactor); // 0.12 s, never slower
        steadinessThreshold = 0.6f - 0.45f * frame.sensitivity;
        requiredSteadySamples =
            static_cast<std::int32_t> ((0.45 - 0.25 * static_cast<double> (frame.sensitivity)) * sampleRate);

        smoothedPeak += (frame.blockPeak - smoothedPeak) * (1.0f - std::exp ((-4.0f / srf) * n));

        if (frame.blockPeak > 1.9f * smoothedPeak && frame.blockPeak > 0.5f * frame.gateThreshold)
        {
            spike = true;
            samplesSinceSpike = 0;
        }
        else
        {
            spike = false;
            samplesSinceSpike = std::min (samplesSinceSpike + numSamples, spikeCountCap());
        }
    }

    void enter (FeedbackState newState, const AnalysisFrame& frame) noexcept
    {
        decision.state = newState;
        dropoutSamples = 0;
        pitchAwaySamples = 0;
        floorSamples = 0;

        if (newState == FeedbackState::Armed)
        {
            decision.lockedPitch = frame.pitch;
            ++decision.noteCount;
            armedSamples = 0;
        }
        else if (newState == FeedbackState::Idle)
        {
            decision.lockedPitch = OptionalFrequency::absent();
            decision.level = 0.0f;
        }
    }

    bool isDropout (const AnalysisFrame& frame) const noexcept
    {
        const auto dropoutFloor = std::pow (10.0f, -3.0f - 0.6f * frame.sensitivity); // -60..-72 dB
        return frame.blockPeak < dropoutFloor && frame.steadiness < 0.1f;
    }

    // Counts the samples for which a condition has held without a break; true once they reach holdSamples.
    static bool heldFor (bool holds, std::int32_t& heldSamples, int numSamples, std::int32_t holdSamples) noexcept
    {
        if (!holds)
        {
            heldSamples = 0;
            return false;
        }

        heldSamples += numSamples;
        return heldSamples >= holdSamples;
    }

    // The input has sunk into its own floor (hiss and hum): its level is within 6 dB of the floor's. Over a
    // noisy DI the fixed dropout floor lies below the hiss and the hiss keeps the envelope steady, so without
    // this a note left to ring would feed back on the hiss for ever.
    static bool isSunkIntoFloor (const AnalysisFrame& frame) noexcept
    {
        return frame.inputLevel < 2.0f * frame.noiseFloor;
    }

    // Accumulates over confident out-of-range blocks; unvoiced or unconfident blocks leave the count alone.
    bool pitchAway (const AnalysisFrame& frame, int numSamples) noexcept
    {
        if (!frame.pitch.present || frame.confidence < confidentPitch)
            return false;

        if (decision.lockedPitch.present && !isInsideLockRange (frame.pitch.hz, decision.lockedPitch.hz))
        {
            pitchAwaySamples += numSamples;
            return pitchAwaySamples >= pitchAwayHoldSamples;
        }

        pitchAwaySamples = 0;
        return false;
    }

    // Without a lock (a new clip cut the last note off), any confident pitch is a new note.
    bool pitchJumped (const AnalysisFrame& frame) const noexcept
    {
        return frame.pitch.present && frame.confidence >= confidentPitch
               && (!decision.lockedPitch.present || !isInsideLockRange (frame.pitch.hz, decision.lockedPitch.hz));
    }

    // The host's digital silence cut off the note the machine followed: its tone fades as after a mute, and
    // whatever the new clip plays is a new note, armed afresh once its attack has settled, however close to
    // the old one.
    void startClip (const AnalysisFrame& frame) noexcept
    {
        const auto state = decision.state;
        if (state == FeedbackState::Rising || state == FeedbackState::Sustain)
            enter (FeedbackState::Decay, frame);
        else if (state == FeedbackState::Armed)
            enter (FeedbackState::Tracking, frame);
        decision.lockedPitch = OptionalFrequency::absent();
        smoothedPeak = 0.0f; // the new clip's attack is a spike, however loud the last clip was
    }

    bool pitchAgrees (const AnalysisFrame& frame) const noexcept
    {
        return agreesWithLock (frame.pitch, frame.confidence);
    }

    bool canArm (const AnalysisFrame& frame) const noexcept
    {
        return samplesSinceSpike >= requiredSteadySamples && frame.steadiness >= 0.75f * steadinessThreshold
               && frame.confidence >= 0.5f && frame.pitch.present && frame.blockPeak >= frame.gateThreshold
               && !isSunkIntoFloor (frame);
    }

    bool canResume (const AnalysisFrame& frame) const noexcept
    {
        const bool steadyAgain = !frame.gateClosed && samplesSinceSpike >= requiredSteadySamples
                                 && frame.steadiness >= 0.25f && frame.blockPeak >= 0.003f && !isSunkIntoFloor (frame);
        if (!steadyAgain || !decision.lockedPitch.present)
            return false;

        // An unvoiced or unconfident reading does not block the resume.
        return !frame.pitch.present || frame.confidence < confidentPitch
               || isInsideLockRange (frame.pitch.hz, decision.lockedPitch.hz);
    }

    // Gate closed, 300 ms of dropout, 250 ms of confident pitch elsewhere or half a second sunk into the floor;
    // checked in that order.
    bool endsFeedback (const AnalysisFrame& frame, int numSamples) noexcept
    {
        if (frame.gateClosed)
            return true;
        if (heldFor (isDropout (frame), dropoutSamples, numSamples, dropoutHoldSamples))
            return true;
        if (pitchAway (frame, numSamples))
            return true;
        return heldFor (isSunkIntoFloor (frame), floorSamples, numSamples, floorHoldSamples);
    }

    // A level kept from Decay (re-armed, then re-plucked while Armed) fades with the release while the player
    // keeps the note unsettled, instead of holding the old feedback for as long as the playing goes on.
    void releaseHeldLevel() noexcept
    {
        decision.level *= releaseFactor;
        if (!(decision.level > 0.005f))
            decision.level = 0.0f;
    }

    // The lock follows small pitch movements while feeding back.
    void followPitch (const AnalysisFrame& frame) noexcept
    {
        if (pitchAgrees (frame))
            decision.lockedPitch = frame.pitch;
    }
};
} // namespace feedback::dsp
