// Four partials side by side against four separate partial filters: every output of every lane, after every
// kind of tuning the bank gives them, must carry the same bits.
#include "dsp/PartialFilterLanes.h"
#include "signals/BasicSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace feedback::dsp
{
namespace
{
    struct Tuning
    {
        float frequencyHz;
        float q;
    };

    struct LanesCase
    {
        std::string name;
        double sampleRate;
        std::array<Tuning, PartialFilterLanes::numLanes> first;  // before the first sample
        std::array<Tuning, PartialFilterLanes::numLanes> second; // a retuning that glides, mid-way
        bool retuneEveryBlock;                                   // small moves every 64 samples, as with wander
    };

    void PrintTo (const LanesCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    // A DI-like input: a plucked string over hiss and hum, loud enough to ring every partial.
    std::vector<float> guitarLikeInput (double sampleRate)
    {
        signals::PluckSettings settings;
        settings.sampleRate = sampleRate;
        settings.seconds = 0.5;
        auto input = signals::makePluck (110.0, settings);
        const auto hiss = signals::makeNoise (static_cast<int> (input.size()), 3.0e-4f, 7);
        const auto hum = signals::makeSine (60.0, sampleRate, static_cast<int> (input.size()), 1.0e-3f);
        for (size_t n = 0; n < input.size(); ++n)
            input[n] += hiss[n] + hum[n];
        return input;
    }

    std::uint32_t bitsOf (float value)
    {
        return std::bit_cast<std::uint32_t> (value);
    }

    class PartialFilterLanesTest : public ::testing::TestWithParam<LanesCase>
    {
    };

    TEST_P (PartialFilterLanesTest, EachLaneGivesTheBitsOfItsOwnFilter)
    {
        const auto& c = GetParam();
        PartialFilterLanes lanes;
        std::array<PartialFilter, PartialFilterLanes::numLanes> filters;

        const auto tune = [&] (const std::array<Tuning, PartialFilterLanes::numLanes>& tuning, float detune)
        {
            for (int i = 0; i < PartialFilterLanes::numLanes; ++i)
            {
                const auto hz = tuning[static_cast<size_t> (i)].frequencyHz * detune;
                lanes.setFrequency (i, hz, tuning[static_cast<size_t> (i)].q, c.sampleRate);
                filters[static_cast<size_t> (i)].setFrequency (hz, tuning[static_cast<size_t> (i)].q, c.sampleRate);
            }
        };

        tune (c.first, 1.0f);
        const auto input = guitarLikeInput (c.sampleRate);
        for (size_t n = 0; n < input.size(); ++n)
        {
            if (n == input.size() / 2)
                tune (c.second, 1.0f);
            else if (c.retuneEveryBlock && n % 64 == 0)
                tune (n < input.size() / 2 ? c.first : c.second, 1.0f + 0.0005f * static_cast<float> (n % 7));
            if (n == input.size() * 3 / 4)
            {
                lanes.reset();
                for (auto& filter : filters)
                    filter.reset();
            }

            const auto out = lanes.process (input[n]);
            for (int i = 0; i < PartialFilterLanes::numLanes; ++i)
            {
                const auto expected = filters[static_cast<size_t> (i)].process (input[n]);
                ASSERT_EQ (bitsOf (out[i]), bitsOf (expected)) << "lane " << i << ", sample " << n;
            }
        }

        for (int i = 0; i < PartialFilterLanes::numLanes; ++i)
        {
            const auto lane = lanes.lane (i);
            const auto& filter = filters[static_cast<size_t> (i)];
            EXPECT_EQ (bitsOf (lane.getG()), bitsOf (filter.getG())) << "lane " << i;
            EXPECT_EQ (bitsOf (lane.getK()), bitsOf (filter.getK())) << "lane " << i;
            EXPECT_EQ (bitsOf (lane.getTargetG()), bitsOf (filter.getTargetG())) << "lane " << i;
            EXPECT_EQ (lane.isInitialised(), filter.isInitialised()) << "lane " << i;
        }
    }

    const LanesCase lanesCases[] = {
        // The bank's own tuning: folded partials of an A string, a jump to a D, Q 15.
        { "NaturalPartialsAt48kHz",
          48000.0,
          { { { 440.0f, 15.0f }, { 440.0f, 15.0f }, { 330.0f, 15.0f }, { 440.0f, 15.0f } } },
          { { { 293.7f, 15.0f }, { 587.3f, 15.0f }, { 440.0f, 15.0f }, { 587.3f, 15.0f } } },
          false },
        // Retuned every block by a little, as wander does, at the lowest and the highest host rate.
        { "WanderingAt44kHz",
          44100.0,
          { { { 300.0f, 15.0f }, { 600.0f, 15.0f }, { 900.0f, 15.0f }, { 1200.0f, 15.0f } } },
          { { { 310.0f, 15.0f }, { 620.0f, 15.0f }, { 930.0f, 15.0f }, { 1240.0f, 15.0f } } },
          true },
        { "WanderingAt192kHz",
          192000.0,
          { { { 250.0f, 15.0f }, { 500.0f, 15.0f }, { 750.0f, 15.0f }, { 1000.0f, 15.0f } } },
          { { { 630.0f, 15.0f }, { 315.0f, 15.0f }, { 945.0f, 15.0f }, { 1260.0f, 15.0f } } },
          true },
        // Lanes confined at both ends of the range, a Q below the smallest, and lanes that differ in Q.
        { "ConfinedAndUnequalLanes",
          48000.0,
          { { { 5.0f, 15.0f }, { 30000.0f, 15.0f }, { 1000.0f, 0.01f }, { 200.0f, 2.0f } } },
          { { { 21600.0f, 15.0f }, { 10.0f, 15.0f }, { 1000.0f, 15.0f }, { 200.0f, 40.0f } } },
          false },
    };

    INSTANTIATE_TEST_SUITE_P (Tunings, PartialFilterLanesTest, ::testing::ValuesIn (lanesCases),
                              [] (const auto& p) { return p.param.name; });

    TEST (PartialFilterLanesTest, UntunedLanesAreTheFilterAsConstructed)
    {
        const PartialFilterLanes lanes;
        const PartialFilter constructed;
        for (int i = 0; i < PartialFilterLanes::numLanes; ++i)
        {
            const auto lane = lanes.lane (i);
            EXPECT_EQ (lane.getG(), constructed.getG());
            EXPECT_EQ (lane.getK(), constructed.getK());
            EXPECT_FALSE (lane.isInitialised());
        }
    }
} // namespace
} // namespace feedback::dsp
