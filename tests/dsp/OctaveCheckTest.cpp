// OctaveCheck: which octave of an estimate sounds, on frames of known content.
#include "dsp/OctaveCheck.h"
#include "signals/BasicSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace
{
using feedback::dsp::OctaveCheck;
using namespace feedback::signals;

std::array<float, OctaveCheck::frameLength> frameOf (const std::vector<float>& signal)
{
    std::array<float, OctaveCheck::frameLength> frame{};
    std::copy_n (signal.begin(), frame.size(), frame.begin());
    return frame;
}

// On the same frame, a fundamental at 1 % of its octave's power is the octave up for a note heard for the first
// time, and still the note for one heard at its fundamental before.
TEST (OctaveCheck, RemembersWhereTheNoteWasHeard)
{
    OctaveCheck check;
    check.prepare (48000.0);
    const auto frame = frameOf (makeHarmonicTone (110.0, 48000.0, 2048, { 0.1f, 1.0f }));
    EXPECT_EQ (check.octavesAbove (frame, 110.0f, -1), 1);
    EXPECT_EQ (check.octavesAbove (frame, 110.0f, 0), 0);
}

// Energy at an odd harmonic cannot belong to a note an octave up: a weak fundamental under a strong third stays.
TEST (OctaveCheck, AnOddHarmonicKeepsAWeakFundamental)
{
    OctaveCheck check;
    check.prepare (48000.0);
    EXPECT_EQ (check.octavesAbove (frameOf (makeHarmonicTone (82.4, 48000.0, 2048, { 0.05f, 1.0f })), 82.4f, -1), 1);
    EXPECT_EQ (check.octavesAbove (frameOf (makeHarmonicTone (82.4, 48000.0, 2048, { 0.05f, 1.0f, 0.6f })), 82.4f, -1),
               0);
}

TEST (OctaveCheck, NothingToCheckAbove1400Hz)
{
    OctaveCheck check;
    check.prepare (48000.0);
    EXPECT_EQ (check.octavesAbove (frameOf (makeHarmonicTone (1500.0, 48000.0, 2048, { 0.0f, 1.0f })), 1500.0f, -1), 0);
}
} // namespace
