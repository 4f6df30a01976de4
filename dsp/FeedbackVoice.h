// The feedback tone: a resonant loop around the partial bank, excited by the dry guitar signal and held by
// an automatic gain control at a loudness that follows the state machine's level.
#pragma once

#include "dsp/FeedbackDecision.h"
#include "dsp/FeedbackState.h"
#include "dsp/Minstd.h"
#include "dsp/PartialBank.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace feedback::dsp
{
class FeedbackVoice
{
public:
    // Clears the loop, the glide and the tail and prepares the bank; the random generators run on.
    void prepare (double newSampleRate) noexcept
    {
        amplitudeModulation = 1.0f;
        sampleRate = newSampleRate;
        currentLevel = 0.0f;
        envelope = 0.0f;
        lastOutput = 0.0f;
        frequency = 0.0f;
        lastNoteCount = 0;
        lastFrequency = 0.0f;
        dcLastInput = 0.0f;
        dcLastOutput = 0.0f;
        pitchNoise = 0.0f;
        amplitudeNoise = 0.0f;
        tailGain = 0.0f;
        loopGain = restingLoopGain;

        const auto secondsPerSample = static_cast<float> (1.0 / sampleRate);
        levelCoefficient = std::exp (-200.0f * secondsPerSample);
        gainRiseRate = 3.0f * secondsPerSample;
        gainFallRate = 10.0f * secondsPerSample;
        envelopeCoefficient = 1.0f - std::exp (-100.0f * secondsPerSample);
        dcPole = std::exp (-125.663704f * secondsPerSample); // about 20 Hz
        gainRelaxCoefficient = 1.0f - std::exp (-secondsPerSample);
        tailDecay = std::exp (-8.333334f * secondsPerSample); // 0.12 s

        bank.prepare (sampleRate);
    }

    // Once per block, with the raw growl and wander values.
    void setParameters (float growl, float wander) noexcept
    {
        drive = std::clamp (growl, 0.0f, 1.0f) * 0.9f;
        wanderDepth = std::clamp (wander, 0.0f, 1.0f);
        bank.setParameters (growl, wander);
    }

    // Once per block, after setParameters: random movement, new-note check, glide and retuning.
    void beginBlock (const FeedbackDecision& decision, int harmonicMode, float stability, int numSamples) noexcept
    {
        const auto srf = static_cast<float> (sampleRate);
        const auto n = static_cast<float> (numSamples);

        const auto u1 = noiseState.next();
        pitchNoise += (u1 - pitchNoise) * (1.0f - std::exp ((-1.4285715f / srf) * n)); // 0.7 s
        const auto u2 = noiseState.next();
        amplitudeNoise += (u2 - amplitudeNoise) * (1.0f - std::exp ((-0.6666667f / srf) * n)); // 1.5 s
        amplitudeModulation = 1.0f + amplitudeNoise * (wanderDepth * 0.25f);

        bank.updateDrift (numSamples);

        if (!decision.lockedPitch.present)
        {
            frequency = 0.0f; // the bank keeps its last tuning
            return;
        }

        const auto lockedHz = decision.lockedPitch.hz;

        if (decision.noteCount != lastNoteCount)
        {
            lastNoteCount = decision.noteCount;

            // A new note more than 60 cents from the last one starts afresh; a nearby one glides on.
            const bool nearLastNote =
                lastFrequency > 0.0f && std::abs (std::log2 (lockedHz / lastFrequency)) * 1200.0f <= 60.0f;
            if (!nearLastNote)
            {
                frequency = lockedHz;
                loopGain = std::min (loopGain, restingLoopGain);
                bank.clearEnergy();
            }
        }

        if (frequency > 0.0f)
        {
            const auto st = std::clamp (stability, 0.0f, 1.0f);
            const auto negativeGlideSeconds = -0.005f * std::pow (36.000004f, st); // 5 ms .. 180 ms
            frequency += (lockedHz - frequency) * (1.0f - std::exp (n / (negativeGlideSeconds * srf)));
        }
        else
        {
            frequency = lockedHz;
        }

        bank.setFrequency (frequency * std::exp2 (wanderDepth * 0.008333334f * pitchNoise), harmonicMode);
        lastFrequency = frequency;
    }

    // One sample: returns the wet sample, within +-2.25. Reads the decision's state and level every call.
    float process (float drySample, const FeedbackDecision& decision) noexcept
    {
        if (decision.state == FeedbackState::Idle)
            return processIdle();

        tailGain = 1.0f;
        currentLevel += (decision.level - currentLevel) * (1.0f - levelCoefficient);

        const auto x = 0.5f * currentLevel * drySample + loopGain * lastOutput;
        const auto shaped = shapeLoop (x);

        // Climb slowly below the target, fall faster above it, and damp fast envelope movement.
        const auto e = 0.35f * currentLevel * amplitudeModulation - envelope;
        loopGain = loopGain + e * (e > 0.0f ? gainRiseRate : gainFallRate) - 0.9f * shaped.envelopeStep;
        loopGain = loopGain < 0.0f ? 0.0f : (loopGain > maxLoopGain ? maxLoopGain : loopGain);

        lastOutput = shaped.sample;
        return 1.5f * shaped.sample;
    }

    static constexpr float maxLoopGain = 1.35f;
    static constexpr float maxOutput = 2.25f;

    const PartialBank& getBank() const noexcept
    {
        return bank;
    }
    float getFrequency() const noexcept
    {
        return frequency;
    }
    float getLastFrequency() const noexcept
    {
        return lastFrequency;
    }
    float getLoopGain() const noexcept
    {
        return loopGain;
    }
    float getEnvelope() const noexcept
    {
        return envelope;
    }
    float getCurrentLevel() const noexcept
    {
        return currentLevel;
    }
    float getTailGain() const noexcept
    {
        return tailGain;
    }
    float getAmplitudeModulation() const noexcept
    {
        return amplitudeModulation;
    }
    float getPitchNoise() const noexcept
    {
        return pitchNoise;
    }
    std::uint32_t getNoiseState() const noexcept
    {
        return noiseState.getState();
    }

private:
    static constexpr float restingLoopGain = 0.85f;

    PartialBank bank;
    double sampleRate = 44100.0;
    float currentLevel = 0.0f;
    float levelCoefficient = 0.0f;
    float frequency = 0.0f;
    std::int32_t lastNoteCount = 0;
    float lastFrequency = 0.0f;
    float loopGain = 0.0f;
    float gainRiseRate = 0.0f;
    float gainFallRate = 0.0f;
    float gainRelaxCoefficient = 0.0f;
    float envelopeCoefficient = 0.0f;
    float envelope = 0.0f;
    float lastOutput = 0.0f;
    float drive = 0.0f;
    float dcLastInput = 0.0f;
    float dcLastOutput = 0.0f;
    float dcPole = 0.0f;
    float tailGain = 0.0f;
    float tailDecay = 0.0f;
    float wanderDepth = 0.0f;
    float pitchNoise = 0.0f;
    float amplitudeNoise = 0.0f;
    float amplitudeModulation = 1.0f;
    Minstd noiseState{ 1374496523u };

    struct Shaped
    {
        float sample;       // soft-clipped loop output
        float envelopeStep; // this sample's change of the envelope
    };

    // Bank, growl, DC blocker, soft clip and envelope: the part of the loop shared by both branches.
    Shaped shapeLoop (float x) noexcept
    {
        const auto r = bank.process (x);
        const auto v = r * (1.0f + drive * r); // asymmetric bend: adds even harmonics
        const auto y = v - dcLastInput + dcPole * dcLastOutput;
        dcLastInput = v;
        dcLastOutput = y;
        // The library's tanh, to the bit: the loop carries every rounding on into the next samples, and a tanh
        // that differs by one unit in the last place (tanh in double precision, rounded) moves the rendered
        // output by up to -69 dBFS within seconds.
        const auto s = 1.5f * std::tanh (y * 0.6666667f);

        const auto envelopeStep = (std::abs (s) - envelope) * envelopeCoefficient;
        envelope += envelopeStep;
        return { s, envelopeStep };
    }

    // The loop rings on unexcited for about 1.1 s after the machine went Idle, then falls silent.
    float processIdle() noexcept
    {
        currentLevel *= levelCoefficient;
        const bool wasRinging = !(tailGain < 1.0e-4f);
        tailGain *= tailDecay;

        if (tailGain < 1.0e-4f)
        {
            // An ended tail leaves a silent loop. Whatever still circulated in it would otherwise come back at
            // full level on the next note, before the gain control can pull it down.
            if (wasRinging)
                silenceLoop();
            loopGain += (restingLoopGain - loopGain) * gainRelaxCoefficient;
            envelope *= 0.999f;
            return 0.0f;
        }

        // While the tail rings the loop gain only relaxes downwards: rising towards the resting gain, it would
        // let overlapping partials swell the tail again after the fade.
        if (loopGain > restingLoopGain)
            loopGain += (restingLoopGain - loopGain) * gainRelaxCoefficient;

        lastOutput = shapeLoop (loopGain * lastOutput).sample;
        return 1.5f * lastOutput * tailGain;
    }

    void silenceLoop() noexcept
    {
        bank.clearFilters();
        dcLastInput = 0.0f;
        dcLastOutput = 0.0f;
        lastOutput = 0.0f;
    }
};
} // namespace feedback::dsp
