// EnvelopeFollower: one-pole attack and release times, the strict attack test, the unprepared pass-through.
#include "dsp/EnvelopeFollower.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using feedback::dsp::EnvelopeFollower;

struct TimingCase
{
    double sampleRate;
    float attackSeconds;
    float releaseSeconds;
    float amplitude;
};

class EnvelopeFollowerTiming : public testing::TestWithParam<TimingCase>
{
};

// A step from 0 to A reaches 1 - 1/e of A after the attack time; after a long hold and a step back to 0
// the envelope is at 1/e of where it was after the release time.
TEST_P (EnvelopeFollowerTiming, StepsReachOneTimeConstant)
{
    const auto [sampleRate, attackSeconds, releaseSeconds, amplitude] = GetParam();
    EnvelopeFollower follower;
    follower.prepare (sampleRate, attackSeconds, releaseSeconds);

    const int attackSamples = static_cast<int> (std::lround (sampleRate * attackSeconds));
    float envelope = 0.0f;
    for (int n = 0; n < attackSamples; ++n)
        envelope = follower.process ((n % 2 == 0) ? amplitude : -amplitude); // rectified, so the sign is irrelevant
    EXPECT_NEAR (envelope / amplitude, 1.0f - std::exp (-1.0f), 0.002f);

    for (int n = 0; n < static_cast<int> (sampleRate); ++n)
        envelope = follower.process (amplitude);
    const float held = envelope;
    EXPECT_NEAR (held / amplitude, 1.0f, 1e-4f);

    const int releaseSamples = static_cast<int> (std::lround (sampleRate * releaseSeconds));
    for (int n = 0; n < releaseSamples; ++n)
        envelope = follower.process (0.0f);
    EXPECT_NEAR (envelope / held, std::exp (-1.0f), 0.002f);
    EXPECT_GT (envelope, 0.0f);
}

INSTANTIATE_TEST_SUITE_P (ProcessorSettings, EnvelopeFollowerTiming,
                          testing::Values (TimingCase{ 48000.0, 0.005f, 0.1f, 0.5f },
                                           TimingCase{ 44100.0, 0.005f, 0.1f, 1.0f },
                                           TimingCase{ 96000.0, 0.005f, 0.1f, 0.01f },
                                           TimingCase{ 48000.0, 0.02f, 0.5f, 0.25f }));

TEST (EnvelopeFollower, CoefficientsAt48kHz)
{
    EnvelopeFollower follower;
    follower.prepare (48000.0, 0.005f, 0.1f);
    EXPECT_NEAR (follower.attackCoefficient, 0.995842f, 1e-6f);
    EXPECT_NEAR (follower.releaseCoefficient, 0.999792f, 1e-6f);
    EXPECT_EQ (follower.envelope, 0.0f);
}

// Which coefficient a sample uses: above the envelope the attack, otherwise (equal included) the release.
struct StepCase
{
    const char* name;
    float envelope;
    float sample;
    bool usesAttack;
};

class EnvelopeFollowerStep : public testing::TestWithParam<StepCase>
{
};

// Each step moves the envelope the fraction 1 - c of the way to the rectified sample.
TEST_P (EnvelopeFollowerStep, MovesByOneMinusTheChosenCoefficient)
{
    const auto& c = GetParam();
    EnvelopeFollower follower;
    follower.prepare (48000.0, 0.005f, 0.1f);
    follower.envelope = c.envelope;

    const float coefficient = c.usesAttack ? follower.attackCoefficient : follower.releaseCoefficient;
    const float fraction = (follower.process (c.sample) - c.envelope) / (std::abs (c.sample) - c.envelope);
    EXPECT_NEAR (fraction, 1.0f - coefficient, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P (Cases, EnvelopeFollowerStep,
                          testing::Values (StepCase{ "Above", 0.25f, 0.5f, true },
                                           StepCase{ "NegativeAbove", 0.25f, -0.5f, true },
                                           StepCase{ "NegativeBelow", 0.25f, -0.125f, false },
                                           StepCase{ "FromZero", 0.0f, 0.001f, true }),
                          [] (const testing::TestParamInfo<StepCase>& p) { return std::string (p.param.name); });

TEST (EnvelopeFollower, EqualMagnitudeLeavesTheEnvelopeUnchanged)
{
    EnvelopeFollower follower;
    follower.prepare (44100.0, 0.005f, 0.1f);
    for (int n = 0; n < 100; ++n)
        follower.process (0.3f);
    const float envelope = follower.envelope;
    EXPECT_EQ (follower.process (-envelope), envelope);
    EXPECT_EQ (follower.process (envelope), envelope);
}

TEST (EnvelopeFollower, UnpreparedPassesTheRectifiedInputThrough)
{
    EnvelopeFollower follower;
    EXPECT_EQ (follower.attackCoefficient, 0.0f);
    EXPECT_EQ (follower.releaseCoefficient, 0.0f);
    EXPECT_EQ (follower.process (-0.7f), 0.7f);
    EXPECT_FLOAT_EQ (follower.process (0.2f), 0.2f);
}

TEST (EnvelopeFollower, PrepareClearsTheEnvelope)
{
    EnvelopeFollower follower;
    follower.prepare (48000.0, 0.005f, 0.1f);
    follower.process (1.0f);
    follower.prepare (48000.0, 0.005f, 0.1f);
    EXPECT_EQ (follower.envelope, 0.0f);
}
} // namespace
