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
// Where a held note's pitch is no longer heard and its level has settled far below its loudest, that stretch
// gives the floor only when none was confirmed: after the host's digital silence (a clip that starts on its
// note), not over a floor heard for seconds; and a second clip is judged against its own note's loudest, not
// the last clip's: a note that never fell is no floor, however far under the last clip it lies.
enum class Before
{
    HeardFloor, // two seconds of hiss and hum with no note held
    Silence,    // the host's digital silence: the clip starts on its note
    LouderClip  // a louder clip's note, cut off by the host's digital silence
};

struct SettledStretchCase
{
    const char* name;
    Before before;
    bool quietNoteIsFloor;
};

class NoiseFloorTrackerSettledStretch : public testing::TestWithParam<SettledStretchCase>
{
};

TEST_P (NoiseFloorTrackerSettledStretch, GivesTheFloorOnlyWhereNoneWasConfirmed)
{
    const auto& c = GetParam();
    NoiseFloorTracker tracker;
    tracker.prepare (rate);
    EnvelopeFollower follower;
    follower.prepare (rate, 0.005f, 0.1f);
    FloorSettings diFloor;
    diFloor.hissDb = -66.0;
    diFloor.humDb = -66.0;
    const auto withFloor = [&diFloor] (std::vector<float> note)
    {
        const auto floor = makeNoiseFloor (static_cast<int> (note.size()), rate, diFloor);
        for (std::size_t n = 0; n < note.size(); ++n)
            note[n] += floor[n];
        return note;
    };
    const auto silence = std::vector<float> (static_cast<std::size_t> (0.2 * rate), 0.0f);

    if (c.before == Before::HeardFloor)
        feed (tracker, follower, makeNoiseFloor (static_cast<int> (2.0 * rate), rate, diFloor), 0.01f);
    else if (c.before == Before::LouderClip)
    {
        feed (tracker, follower, silence, -1.0f);
        feed (tracker, follower, withFloor (makeSine (330.0, rate, static_cast<int> (rate), 0.5f)), -1.0f);
    }
    const float heardFloor = tracker.getFloor();
    if (c.before == Before::HeardFloor)
    {
        ASSERT_GT (heardFloor, 0.0f);
    }
    else
    {
        // The clip starts after the host's silence, as the pipeline starts it.
        feed (tracker, follower, silence, -1.0f);
        tracker.startClip();
        follower.clear();
    }

    // The note: while its pitch is heard, loud (or, after the louder clip, as quiet as it stays), then a long
    // quiet stretch whose pitch is not heard.
    const float heardNotePeak = c.before == Before::LouderClip ? 0.01f : 0.1f;
    feed (tracker, follower, withFloor (makeSine (220.0, rate, static_cast<int> (0.5 * rate), heardNotePeak)), -1.0f);
    tracker.learnFromSettledInput();
    for (const float sample : withFloor (makeSine (220.0, rate, static_cast<int> (2.0 * rate), 0.01f)))
        tracker.push (follower.process (sample), sample);

    if (c.quietNoteIsFloor)
        EXPECT_NEAR (toDb (tracker.getFloor()), -40.0, 1.0);
    else if (c.before == Before::HeardFloor)
        EXPECT_EQ (tracker.getFloor(), heardFloor);
    else
        EXPECT_EQ (tracker.getFloor(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Cases, NoiseFloorTrackerSettledStretch,
                          testing::Values (SettledStretchCase{ "AfterAHeardFloor", Before::HeardFloor, false },
                                           SettledStretchCase{ "AfterSilence", Before::Silence, true },
                                           SettledStretchCase{ "AfterALouderClip", Before::LouderClip, false }),
                          [] (const testing::TestParamInfo<SettledStretchCase>& p)
                          { return std::string (p.param.name); });
} // namespace
