#include "dsp/NoiseFloorTracker.h"
#include "dsp/EnvelopeFollower.h"
#include "signals/RealisticSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using feedback::dsp::EnvelopeFollower;
using feedback::dsp::NoiseFloorTracker;
using namespace feedback::signals;

constexpr double rate = 48000.0;

double toDb (float gain)
{
    return 20.0 * std::log10 (static_cast<double> (gain) + 1e-30);
}

// Feeds a signal's envelope, as the pipeline does, learning below the given ceiling or not at all.
void feed (NoiseFloorTracker& tracker, EnvelopeFollower& follower, const std::vector<float>& signal,
           float learningCeiling)
{
    if (learningCeiling > 0.0f)
        tracker.learnBelow (learningCeiling);
    else
        tracker.stopLearning();
    for (const float sample : signal)
        tracker.push (follower.process (sample), sample);
}

class NoiseFloorTrackerTest : public ::testing::Test
{
protected:
    NoiseFloorTracker tracker;
    EnvelopeFollower follower;

    void SetUp() override
    {
        tracker.prepare (rate);
        follower.prepare (rate, 0.005f, 0.1f);
    }
};

// Hiss and hum learnt while nothing is played: the floor settles at the input's own level or a little under it
// (hum that outweighs the hiss keeps the envelope nearly constant).
TEST_F (NoiseFloorTrackerTest, LearnsAFloorOfHissAndHumWithinSeconds)
{
    for (const double hissDb : { -75.0, -60.0, -50.0 })
    {
        SetUp();
        FloorSettings settings;
        settings.hissDb = hissDb;
        feed (tracker, follower, makeNoiseFloor (static_cast<int> (6.0 * rate), rate, settings), 0.01f);
        const double gapDb = toDb (tracker.getLevel()) - toDb (tracker.getFloor());
        EXPECT_GT (gapDb, -0.5) << hissDb;
        EXPECT_LT (gapDb, 3.0) << hissDb;
    }
}

// The first quarter second heard gives the floor at once; after that it rises at 2 dB/s at most. Digital silence
// forgets it.
TEST_F (NoiseFloorTrackerTest, HearsTheFloorAtOnceThenRisesAtTwoDecibelsPerSecond)
{
    feed (tracker, follower, std::vector<float> (static_cast<std::size_t> (rate), 0.0f), 0.01f);
    EXPECT_EQ (tracker.getFloor(), 0.0f);
    feed (tracker, follower, makeSine (440.0, rate, static_cast<int> (0.3 * rate), 0.001f), 0.01f);
    const double heard = toDb (tracker.getFloor());
    EXPECT_NEAR (heard, -60.0, 1.0);

    feed (tracker, follower, makeSine (440.0, rate, static_cast<int> (2.0 * rate), 0.005f), 0.01f);
    EXPECT_NEAR (toDb (tracker.getFloor()), heard + 4.0, 0.3);

    feed (tracker, follower, std::vector<float> (static_cast<std::size_t> (2.0 * rate), 0.0f), -1.0f);
    EXPECT_EQ (tracker.getFloor(), 0.0f);
}

// A note is never learnt as floor: not while learning is off, not above the ceiling. The floor still falls.
TEST_F (NoiseFloorTrackerTest, NeverLearnsANote)
{
    feed (tracker, follower, makeNoiseFloor (static_cast<int> (6.0 * rate), rate), 0.01f);
    const float learnt = tracker.getFloor();

    const auto note = makeSine (220.0, rate, static_cast<int> (10.0 * rate), 0.3f);
    feed (tracker, follower, note, -1.0f);
    EXPECT_EQ (tracker.getFloor(), learnt);
    feed (tracker, follower, note, 0.01f);
    EXPECT_EQ (tracker.getFloor(), learnt);
    EXPECT_NEAR (toDb (tracker.getLevel()), toDb (0.3f), 1.0);

    feed (tracker, follower, std::vector<float> (static_cast<std::size_t> (3.0 * rate), 0.0f), -1.0f);
    EXPECT_EQ (tracker.getFloor(), 0.0f);
}

// While a note is held nothing is learnt, but a quieter stretch of input (the guitar's volume turned down) lowers
// the floor at once, to its quietest 10 ms envelope peak.
TEST_F (NoiseFloorTrackerTest, FallsAtOnceToAQuieterStretchWhileANoteIsHeld)
{
    FloorSettings loud;
    loud.hissDb = -55.0;
    FloorSettings turnedDown;
    turnedDown.hissDb = -73.0;
    turnedDown.humDb = loud.humDb - 18.0;
    const auto quieter = makeNoiseFloor (static_cast<int> (0.3 * rate), rate, turnedDown);

    for (const bool pitchStillHeard : { true, false })
    {
        SetUp();
        feed (tracker, follower, makeNoiseFloor (static_cast<int> (6.0 * rate), rate, loud), 0.01f);
        const float learnt = tracker.getFloor();

        // The quietest segment peak of the same envelope, segment by segment (6 s is a whole number of them).
        EnvelopeFollower copy = follower;
        const auto segment = static_cast<std::size_t> (0.01 * rate);
        float quietest = 1.0f;
        for (std::size_t start = 0; start + segment <= quieter.size(); start += segment)
        {
            float peak = 0.0f;
            for (std::size_t n = start; n < start + segment; ++n)
                peak = std::max (peak, copy.process (quieter[n]));
            quietest = std::min (quietest, peak);
        }

        if (pitchStillHeard)
            tracker.stopLearning();
        else
            tracker.learnFromSettledInput();
        for (const float sample : quieter)
            tracker.push (follower.process (sample), sample);

        EXPECT_EQ (tracker.getFloor(), quietest) << pitchStillHeard;
        EXPECT_LT (toDb (tracker.getFloor()), toDb (learnt) - 12.0);
    }
}
} // namespace
