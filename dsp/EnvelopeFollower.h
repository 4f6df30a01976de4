// Peak envelope of the input with separate attack and release times: the level the gate and the
// feedback decisions compare against.
#pragma once

#include <cmath>

namespace feedback::dsp
{
class EnvelopeFollower
{
public:
    // Sets both coefficients and clears the envelope. Not for the audio thread's inner loop.
    void prepare (double sampleRate, float attackSeconds, float releaseSeconds) noexcept
    {
        const auto srf = static_cast<float> (sampleRate);
        attackCoefficient = std::exp (-1.0f / (srf * attackSeconds));
        releaseCoefficient = std::exp (-1.0f / (srf * releaseSeconds));
        envelope = 0.0f;
    }

    // Forgets the envelope: a clip after the host's digital silence starts from nothing, not from the tail of
    // the last clip's note.
    void clear() noexcept
    {
        envelope = 0.0f;
    }

    // One input sample in, the new envelope out.
    float process (float sample) noexcept
    {
        const float rectified = std::abs (sample);
        // Strictly greater: a sample equal to the envelope is not an attack.
        const float coefficient = rectified > envelope ? attackCoefficient : releaseCoefficient;
        const float delta = rectified - envelope;
        envelope = delta - coefficient * delta + envelope;
        return envelope;
    }

    // Unprepared (all zero), the follower passes the rectified input straight through.
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float envelope = 0.0f;
};
} // namespace feedback::dsp
