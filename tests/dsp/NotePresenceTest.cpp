// NotePresence: how strongly notes sound in a stretch of known content.
#include "dsp/NotePresence.h"
#include "signals/BasicSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace
{
using feedback::dsp::NotePresence;
using namespace feedback::signals;

std::array<float, NotePresence::stretchLength> stretchOf (const std::vector<float>& signal)
{
    std::array<float, NotePresence::stretchLength> stretch{};
    std::copy_n (signal.begin(), stretch.size(), stretch.begin());
    return stretch;
}

NotePresence preparedAt (double rate)
{
    NotePresence presence;
    presence.prepare (rate);
    return presence;
}

// An A2 with its first four partials against the B2 a whole tone up (two bins away): the note that sounds is the
// stronger, by about 9.5 dB, its partials leaking into the B2's.
TEST (NotePresence, TheNoteThatSoundsOutweighsOneAWholeToneAway)
{
    const auto presence = preparedAt (48000.0);
    const auto stretch = stretchOf (makeHarmonicTone (110.0, 48000.0, 4096, { 1.0f, 0.6f, 0.4f, 0.3f }));
    const auto [a2, b2] = presence.strengths (stretch, 110.0f, 123.47f);
    EXPECT_GT (a2, 5.0f * b2);
    const auto [a2Series, b2Series] = presence.seriesStrengths (stretch, 110.0f, 123.47f);
    EXPECT_GT (a2Series, 5.0f * b2Series);
}

// A note's third partial, weighed by its series, weighs less than the note whose upper partials fade; by
// fundamental and octave alone it can weigh more (a bridge pickup's strong third).
TEST (NotePresence, ANotesSeriesOutweighsItsPartial)
{
    const auto presence = preparedAt (48000.0);
    const auto stretch = stretchOf (makeHarmonicTone (110.0, 48000.0, 4096, { 0.3f, 0.5f, 1.0f, 0.4f, 0.3f, 0.2f }));
    const auto [note, partial] = presence.strengths (stretch, 110.0f, 330.0f);
    EXPECT_GT (partial, note);
    const auto [noteSeries, partialSeries] = presence.seriesStrengths (stretch, 110.0f, 330.0f);
    EXPECT_GT (noteSeries, partialSeries);
}

// A weak fundamental, 40 dB under its octave, still sounds; a missing one, under the same octaves, does not.
TEST (NotePresence, AFundamentalSoundsOnlyWhereThereIsOne)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        const auto presence = preparedAt (rate);
        const auto weak = stretchOf (makeHarmonicTone (82.41, rate, 4096, { 0.01f, 1.0f, 0.8f, 0.5f }));
        EXPECT_TRUE (presence.fundamentalSounds (weak, 82.41f)) << rate;
        const auto missing = stretchOf (makeHarmonicTone (82.41, rate, 4096, { 0.0f, 1.0f, 0.8f, 0.5f }));
        EXPECT_FALSE (presence.fundamentalSounds (missing, 82.41f)) << rate;
    }
}

TEST (NotePresence, NothingSoundsAtOrAboveHalfTheRate)
{
    const auto presence = preparedAt (8000.0);
    const auto stretch = stretchOf (makeHarmonicTone (1000.0, 8000.0, 4096, { 1.0f, 1.0f, 1.0f }));
    const auto powers = presence.powersAt (stretch, { 1000.0f, 4000.0f, 5000.0f, 2000.0f });
    EXPECT_GT (powers[0], 0.0f);
    EXPECT_EQ (powers[1], 0.0f);
    EXPECT_EQ (powers[2], 0.0f);
    EXPECT_GT (powers[3], 0.0f);
}
} // namespace
