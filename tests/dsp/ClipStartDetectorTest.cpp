// ClipStartDetector: a clip starts on the first sample heard after at least 10 ms of digital silence; shorter
// silences, quiet samples and the stream's own start are no clip start.
#include "dsp/ClipStartDetector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using feedback::dsp::ClipStartDetector;

struct GapCase
{
    const char* name;
    int silentSamples; // at 48 kHz, after a second of hiss
    float silence;     // the value of each silent sample
    bool startsClip;
};

class ClipStartDetectorGap : public testing::TestWithParam<GapCase>
{
};

TEST_P (ClipStartDetectorGap, OnlyAfterTenMillisecondsOfDigitalSilence)
{
    const auto& c = GetParam();
    ClipStartDetector detector;
    detector.prepare (48000.0);
    for (int n = 0; n < 48000; ++n)
        ASSERT_FALSE (detector.startsClip (n % 2 == 0 ? 3.0e-4f : -2.0e-4f)) << "the stream's start is no clip start";
    for (int n = 0; n < c.silentSamples; ++n)
        ASSERT_FALSE (detector.startsClip (c.silence));
    EXPECT_EQ (detector.startsClip (2.0e-4f), c.startsClip);
    EXPECT_FALSE (detector.startsClip (3.0e-4f)) << "only the first sample starts it";
}

INSTANTIATE_TEST_SUITE_P (
    Cases, ClipStartDetectorGap,
    testing::Values (GapCase{ "TenMilliseconds", 480, 0.0f, true }, GapCase{ "ASecond", 48000, 0.0f, true },
                     GapCase{ "OneSampleShort", 479, 0.0f, false }, GapCase{ "UnderMinus100dB", 480, 9.0e-6f, true },
                     GapCase{ "QuietButHeard", 48000, 2.0e-5f, false }, GapCase{ "NoGap", 0, 0.0f, false }),
    [] (const testing::TestParamInfo<GapCase>& p) { return std::string (p.param.name); });
} // namespace
