// The steadiness tracker's running sums over a long run: they keep describing their window, so loud input
// long past cannot change how a quiet note or silence is judged.
#include "dsp/SteadinessTracker.h"
#include "signals/BasicSignals.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>

namespace feedback::test
{
using dsp::SteadinessTracker;

struct DriftCase
{
    const char* name;
    float loudLevel;    // envelope level of the long loud stretch, with 30 % noise on it
    float quietLevel;   // the constant envelope that follows
    bool quietIsSteady; // whether the quiet level is above the minimum mean
};

TEST (SteadinessDrift, LoudHoursDoNotChangeHowAQuietNoteIsJudged)
{
    const DriftCase cases[] = {
        { "clipping, then a quiet steady note", 4.0f, 0.01f, true },
        { "beyond full scale, then silence", 30.0f, 0.0f, false },
        { "a loud note, then a very quiet one", 0.8f, 0.002f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto tracker = std::make_unique<SteadinessTracker>();
        tracker->prepare (48000.0);

        // About a minute of a fluctuating loud envelope leaves its rounding behind in the sums.
        const auto noise = feedback::signals::makeNoise (3'000'000, 0.3f);
        for (float n : noise)
            tracker->process (c.loudLevel * (1.0f + n));
        for (int i = 0; i < 6 * SteadinessTracker::windowLength + 123; ++i)
            tracker->process (c.quietLevel);

        const double windowSum = std::accumulate (tracker->window.begin(), tracker->window.end(), 0.0);
        EXPECT_NEAR (tracker->runningSum, windowSum, 1e-6 * windowSum + 1e-9);
        if (c.quietIsSteady)
            EXPECT_GT (tracker->steadiness, 0.95f) << "a constant envelope is steady";
        else
        {
            const float before = tracker->steadiness;
            tracker->process (c.quietLevel);
            EXPECT_EQ (tracker->steadiness, before * tracker->smoothingCoefficient) << "silence only fades";
        }
    }
}
} // namespace feedback::test
