// PitchTracker: what the pitch analysis holds from one estimate to the next, fed exact estimates.
#include "dsp/PitchTracker.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace
{
using feedback::dsp::PitchTracker;

// Tracking rules, fed exact estimates.
struct TrackingCase
{
    const char* name;
    float heldPitch;
    std::vector<float> estimates;
    float expectedHeld;
    float expectedCandidate;
    int expectedCount;
    float confidence = 1.0f; // of every estimate: at least 0.85 is a clear period
};

class PitchTrackerRules : public testing::TestWithParam<TrackingCase>
{
};

TEST_P (PitchTrackerRules, FoldsSmoothsAndConfirmsJumps)
{
    const auto& c = GetParam();
    PitchTracker tracker;
    if (c.heldPitch > 0.0f)
        tracker.update (c.heldPitch); // a fresh tracker holds its first estimate at once
    ASSERT_EQ (tracker.getHeldPitch(), c.heldPitch);
    for (const float estimate : c.estimates)
        tracker.update (estimate, c.confidence);

    EXPECT_FLOAT_EQ (tracker.getHeldPitch(), c.expectedHeld);
    EXPECT_FLOAT_EQ (tracker.getCandidatePitch(), c.expectedCandidate);
    EXPECT_EQ (tracker.getCandidateCount(), c.expectedCount);
}

// A note heard for `analyses` estimates at its own pitch, then one more estimate.
std::vector<float> heardFor (int analyses, float heldHz, float thenHz)
{
    std::vector<float> estimates (static_cast<std::size_t> (analyses), heldHz);
    estimates.push_back (thenHz);
    return estimates;
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P (
    Cases, PitchTrackerRules,
    testing::Values (TrackingCase{ "FirstEstimateHeldAtOnce", 0.0f, { 250.0f }, 250.0f, 0.0f, 0 },
                     TrackingCase{ "SmallMoveGoesHalfway", 100.0f, { 104.0f }, 102.0f, 0.0f, 0 },
                     TrackingCase{ "ExactlySixPercentIsSmall", 100.0f, { 106.0f }, 103.0f, 0.0f, 0 },
                     TrackingCase{ "OctaveAboveFoldsOntoHeld", 220.0f, { 440.0f }, 220.0f, 0.0f, 0 },
                     TrackingCase{ "ThirdPartialOfANewNoteIsAJump", 100.0f, { 310.0f }, 100.0f, 310.0f, 1 },
                     TrackingCase{ "ThirdPartialOfASureNoteIsTheHeldNote", 100.0f, heardFor (22, 100.0f, 310.0f),
                                   101.66667f, 0.0f, 0 },
                     TrackingCase{ "EighthPartialIsTheHeldNote", 100.0f, { 816.0f }, 101.0f, 0.0f, 0 },
                     TrackingCase{ "NoPartialIsAJump", 100.0f, { 250.0f }, 100.0f, 250.0f, 1 },
                     TrackingCase{ "ClearLowerOctaveIsAJump", 200.0f, { 100.0f }, 200.0f, 100.0f, 1 },
                     TrackingCase{ "ClearLowerOctaveConfirmedIsHeld", 200.0f, { 100.0f, 101.0f }, 101.0f, 0.0f, 0 },
                     TrackingCase{ "UnclearQuarterIsTheHeldNote", 200.0f, { 50.8f }, 201.6f, 0.0f, 0, 0.8f },
                     // A period found three times over is exact to a per cent or two; a chord's shared periods
                     // only come near one.
                     TrackingCase{ "UnclearNearThirdIsAJump", 190.0f, { 61.0f }, 190.0f, 61.0f, 1, 0.8f },
                     TrackingCase{ "ExactlyOneAndAHalfIsNotFolded", 220.0f, { 330.0f }, 220.0f, 330.0f, 1 },
                     TrackingCase{ "SecondAgreeingEstimateIsHeld", 220.0f, { 330.0f, 325.0f }, 325.0f, 0.0f, 0 },
                     TrackingCase{
                         "DisagreeingEstimateReplacesCandidate", 100.0f, { 107.0f, 120.0f }, 100.0f, 120.0f, 1 },
                     TrackingCase{ "ConfirmationHoldsTheSecondEstimate", 100.0f, { 107.0f, 108.0f }, 108.0f, 0.0f, 0 },
                     TrackingCase{ "SmallMoveCancelsCandidate", 100.0f, { 107.0f, 101.0f }, 100.5f, 0.0f, 0 },
                     TrackingCase{ "NaNIgnored", 100.0f, { nan }, 100.0f, 0.0f, 0 },
                     TrackingCase{ "InfinityIgnored", 100.0f, { inf }, 100.0f, 0.0f, 0 },
                     TrackingCase{ "ZeroIgnored", 100.0f, { 0.0f }, 100.0f, 0.0f, 0 },
                     TrackingCase{ "NegativeIgnored", 0.0f, { -5.0f }, 0.0f, 0.0f, 0 }),
    [] (const testing::TestParamInfo<TrackingCase>& p) { return std::string (p.param.name); });
// What the tracking makes of estimates given what the frame holds, told by a judge of fixed answers.
struct FixedJudge
{
    bool heldSounds = true;
    bool heldRingsUnder = true;
    bool estimateOutweighs = true;
    bool heldIsAPartial = false;

    bool stillSounds (float, float) const noexcept
    {
        return heldSounds;
    }
    bool ringsUnder (float, float) const noexcept
    {
        return heldRingsUnder;
    }
    bool outweighs (float, float) const noexcept
    {
        return estimateOutweighs;
    }
    bool isItsPartial (float, float) const noexcept
    {
        return heldIsAPartial;
    }
};

struct JudgedCase
{
    const char* name;
    int analysesHeld; // clear estimates at 110 Hz before the others
    FixedJudge judge;
    float estimate;
    float confidence;
    int estimates;
    float expectedHeld;
};

class PitchTrackerJudged : public testing::TestWithParam<JudgedCase>
{
};

TEST_P (PitchTrackerJudged, KeepsANoteThatSoundsAndLeavesOneThatStopped)
{
    const auto& c = GetParam();
    PitchTracker tracker;
    for (int i = 0; i < c.analysesHeld; ++i)
        tracker.update (110.0f, 0.95f, FixedJudge{});
    for (int i = 0; i < c.estimates; ++i)
        tracker.update (c.estimate, c.confidence, c.judge);
    EXPECT_NEAR (tracker.getHeldPitch(), c.expectedHeld, 0.01f);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, PitchTrackerJudged,
    testing::Values (
        // Another string of the chord, found for a second, while the held one rings on.
        JudgedCase{ "SureNoteThatSoundsKeepsTheHold", 23, { true, true, true }, 164.8f, 0.6f, 90, 110.0f },
        // A hammer-on: the held note has stopped; a tenth of a second (9 analyses), then the confirmation.
        JudgedCase{ "StoppedNoteGivesWayAfterATenthOfASecond", 23, { false, true, true }, 130.8f, 0.95f, 10, 130.8f },
        JudgedCase{ "StoppedNoteHoldsForLessThanThat", 23, { false, true, true }, 130.8f, 0.95f, 9, 110.0f },
        // Until it is sure, the hold goes to a stronger note only.
        JudgedCase{ "WeakerNoteDoesNotTakeANewHold", 5, { true, true, false }, 164.8f, 0.6f, 20, 110.0f },
        JudgedCase{ "StrongerNoteTakesANewHold", 5, { true, true, true }, 164.8f, 0.6f, 2, 164.8f },
        // A twelfth up with nothing of the held note under it is a new note, not its third partial.
        JudgedCase{ "TwelfthWithNothingUnderItIsANewNote", 23, { false, false, true }, 330.0f, 0.95f, 10, 330.0f },
        JudgedCase{ "TwelfthOverARingingNoteIsItsPartial", 23, { true, true, true }, 330.0f, 0.95f, 10, 110.0f },
        // An unclear reading 3 % off moves the hold only towards a pitch that sounds at least as strongly.
        JudgedCase{ "UnclearDriftTowardsAWeakerPitchIsRefused", 23, { true, true, false }, 113.3f, 0.6f, 20, 110.0f },
        JudgedCase{ "ClearSmallMoveIsTaken", 23, { true, true, false }, 113.3f, 0.95f, 20, 113.3f },
        // Held at a chord's attack on a note's third partial: the note found a twelfth under it takes the hold,
        // where a period found three times over would be folded onto it.
        JudgedCase{ "HeldPartialGivesWayToItsNote", 5, { true, true, true, true }, 36.7f, 0.6f, 2, 36.7f },
        JudgedCase{ "PeriodFoundThreeTimesOverIsFolded", 5, { true, true, true, false }, 36.7f, 0.6f, 2, 110.08f }),
    [] (const testing::TestParamInfo<JudgedCase>& p) { return std::string (p.param.name); });

TEST (PitchTracker, RemembersTheLowestOctaveTheNoteWasPublishedAt)
{
    PitchTracker tracker;
    tracker.update (110.0f);
    EXPECT_EQ (tracker.getLowestOctave(), -1);
    for (const int octave : { 2, 1, 3, 2 })
        tracker.notePublishedAt (octave);
    EXPECT_EQ (tracker.getLowestOctave(), 1);
    EXPECT_FLOAT_EQ (tracker.getPublishedPitch(), 440.0f); // the last publication's octave

    tracker.reset();
    EXPECT_EQ (tracker.getLowestOctave(), -1);
    EXPECT_EQ (tracker.getPublishedPitch(), 0.0f);
}
} // namespace
