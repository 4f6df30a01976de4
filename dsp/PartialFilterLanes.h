// Four resonant partials run side by side: each lane is one PartialFilter, with its own tuning, glide and
// integrators, computed with the same maths and so to the same bits. One step filters one input sample
// through all four at the cost of about one.
#pragma once

#include "dsp/FloatLanes.h"
#include "dsp/PartialFilter.h"

#include <array>
#include <cstddef>

namespace feedback::dsp
{
class PartialFilterLanes
{
public:
    static constexpr int numLanes = floatLaneCount;

    PartialFilterLanes() noexcept
    {
        for (int i = 0; i < numLanes; ++i)
            setLane (i, PartialFilter{});
    }

    // Clears every lane's integrators; the tuning stays.
    void reset() noexcept
    {
        ic1eq = allLanes (0.0f);
        ic2eq = allLanes (0.0f);
    }

    // Retunes one lane exactly as PartialFilter::setFrequency retunes a filter.
    void setFrequency (int laneIndex, float frequencyHz, float q, double sampleRate) noexcept
    {
        auto filter = lane (laneIndex);
        filter.setFrequency (frequencyHz, q, sampleRate);
        setLane (laneIndex, filter);
    }

    // One input sample through every lane: each lane's band-pass output scaled by its k. The four lanes'
    // coefficients take one vector division.
    FloatLanes process (float x) noexcept
    {
        PartialFilter::glide (g, k, targetG, targetK, glideCoefficient);
        return PartialFilter::bandPass (x, PartialFilter::coefficientsFor (g, k), k, ic1eq, ic2eq);
    }

    // Lane laneIndex as the filter it stands for.
    PartialFilter lane (int laneIndex) const noexcept
    {
        PartialFilter filter;
        filter.g = g[laneIndex];
        filter.k = k[laneIndex];
        filter.targetG = targetG[laneIndex];
        filter.targetK = targetK[laneIndex];
        filter.glideCoefficient = glideCoefficient[laneIndex];
        filter.initialised = initialised[static_cast<std::size_t> (laneIndex)];
        filter.ic1eq = ic1eq[laneIndex];
        filter.ic2eq = ic2eq[laneIndex];
        return filter;
    }

private:
    void setLane (int laneIndex, const PartialFilter& filter) noexcept
    {
        g[laneIndex] = filter.g;
        k[laneIndex] = filter.k;
        targetG[laneIndex] = filter.targetG;
        targetK[laneIndex] = filter.targetK;
        glideCoefficient[laneIndex] = filter.glideCoefficient;
        initialised[static_cast<std::size_t> (laneIndex)] = filter.initialised;
        ic1eq[laneIndex] = filter.ic1eq;
        ic2eq[laneIndex] = filter.ic2eq;
    }

    FloatLanes g{};
    FloatLanes k{};
    FloatLanes targetG{};
    FloatLanes targetK{};
    FloatLanes glideCoefficient{};
    std::array<bool, numLanes> initialised{};
    FloatLanes ic1eq{};
    FloatLanes ic2eq{};
};
} // namespace feedback::dsp
