// The resonant body of the feedback tone: four band-pass partials tuned to harmonics of the fundamental,
// low partials folded up by octaves, weighted by growl, drifting with wander, and competing for energy.
#pragma once

#include "dsp/FloatLanes.h"
#include "dsp/Minstd.h"
#include "dsp/PartialFilter.h"
#include "dsp/PartialFilterLanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace feedback::dsp
{
class PartialBank
{
public:
    static constexpr int numPartials = 4;
    static constexpr int maxOctaveShift = 4;
    static constexpr float partialQ = 15.0f;

    // Clears integrators, energies, drifts and octave folding; the filters keep their tuning and the
    // random generator runs on.
    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        energyCoefficient = 1.0f - std::exp (-16.666668f / static_cast<float> (sampleRate)); // 60 ms
        filters.reset();
        clearEnergy();
        partialDrift.fill (0.0f);
        octaveShift.fill (0);
    }

    // Once per block with the raw growl and wander values.
    void setParameters (float growl, float wander) noexcept
    {
        const auto growlAmount = std::clamp (growl, 0.0f, 1.0f);
        competition = growlAmount * 0.35f;
        wanderDepth = std::clamp (wander, 0.0f, 1.0f);
        brightness = growlAmount;
    }

    // Once per block, before any retuning: steps each partial's slow random drift (draws four values).
    void updateDrift (int numSamples) noexcept
    {
        static constexpr std::array<float, numPartials> driftRates{ 2.5f, 1.6666666f, 1.1111112f, 0.71428573f };
        const auto srf = static_cast<float> (sampleRate);
        const auto n = static_cast<float> (numSamples);

        for (size_t i = 0; i < numPartials; ++i)
        {
            const auto u = driftState.next();
            partialDrift[i] += (u - partialDrift[i]) * (1.0f - std::exp ((-driftRates[i] / srf) * n));
        }
    }

    // Once per block while a pitch is locked: tunes the four partials to harmonics of fundamentalHz.
    // Unknown modes behave as Natural.
    void setFrequency (float fundamentalHz, int harmonicMode) noexcept
    {
        static constexpr std::array<std::array<float, numPartials>, 4> multipliers{ {
            { 1.0f, 2.0f, 3.0f, 4.0f }, // Natural
            { 1.0f, 1.0f, 1.0f, 1.0f }, // Fundamental
            { 2.0f, 2.0f, 4.0f, 4.0f }, // Octave
            { 3.0f, 4.0f, 5.0f, 6.0f }, // Upper Harmonic
        } };

        const auto& multiplier =
            multipliers[harmonicMode >= 0 && harmonicMode < 4 ? static_cast<size_t> (harmonicMode) : 0];
        const std::array<float, numPartials> weight{ 1.0f, 0.6f + 0.25f * brightness, 0.35f + 0.4f * brightness,
                                                     0.2f + 0.45f * brightness };
        const auto highestHz = static_cast<float> (0.45 * sampleRate);

        for (size_t i = 0; i < numPartials; ++i)
        {
            const auto detune = std::exp2 (wanderDepth * partialDrift[i] * 0.004166667f); // up to +-5 cents
            const auto amplitudeFactor = 1.0f + 0.5f * wanderDepth * partialDrift[i];     // up to +-50 %
            const auto base = multiplier[i] * fundamentalHz;

            // Fold up towards 250 Hz, but only fold back down once the lower octave reaches 315 Hz, so a
            // note wavering around the boundary keeps its octave.
            auto& shift = octaveShift[i];
            while (shift < maxOctaveShift && std::ldexp (base, shift) < 250.0f)
                ++shift;
            while (shift > 0 && std::ldexp (base, shift - 1) >= 315.0f)
                --shift;

            const auto target = std::ldexp (base, shift) * detune;
            const auto limited = target > highestHz ? highestHz : std::max (target, 60.0f);

            const auto lane = static_cast<int> (i);
            filters.setFrequency (lane, limited, partialQ, sampleRate);
            partialGain[lane] = weight[i] * amplitudeFactor;
        }
    }

    // Empties the four resonators; their tuning and the partial energies stay.
    void clearFilters() noexcept
    {
        filters.reset();
    }

    // Forgets which partial dominates; used when a new note lands far from the last one.
    void clearEnergy() noexcept
    {
        partialEnergy = allLanes (0.0f);
    }

    // One sample through the four partials side by side; the partial holding most energy is cut least
    // (competition). The sums run partial by partial in order, as four separate partials' would.
    float process (float input) noexcept
    {
        const FloatLanes y = filters.process (input);
        partialEnergy += (y * y - partialEnergy) * energyCoefficient;

        const auto total = partialEnergy[0] + partialEnergy[1] + partialEnergy[2] + partialEnergy[3] + 1.0e-9f;
        const FloatLanes weighted = partialGain * (1.0f - competition * (1.0f - partialEnergy / total)) * y;

        auto output = 0.0f;
        for (int i = 0; i < numPartials; ++i)
            output += weighted[i];
        return output;
    }

    PartialFilter getFilter (int index) const noexcept
    {
        return filters.lane (index);
    }
    float getPartialGain (int index) const noexcept
    {
        return partialGain[index];
    }
    int getOctaveShift (int index) const noexcept
    {
        return octaveShift[static_cast<size_t> (index)];
    }
    float getPartialEnergy (int index) const noexcept
    {
        return partialEnergy[index];
    }
    float getPartialDrift (int index) const noexcept
    {
        return partialDrift[static_cast<size_t> (index)];
    }
    float getCompetition() const noexcept
    {
        return competition;
    }
    float getWanderDepth() const noexcept
    {
        return wanderDepth;
    }
    float getBrightness() const noexcept
    {
        return brightness;
    }
    std::uint32_t getDriftState() const noexcept
    {
        return driftState.getState();
    }

    // Centre frequency partial index is tuned to (after limiting and detune), in Hz.
    float getTargetFrequency (int index) const noexcept
    {
        return PartialFilter::frequencyForCoefficient (getFilter (index).getTargetG(), sampleRate);
    }

private:
    static_assert (numPartials == PartialFilterLanes::numLanes);

    PartialFilterLanes filters;
    FloatLanes partialGain{};
    std::array<std::int32_t, numPartials> octaveShift{};
    FloatLanes partialEnergy{};
    std::array<float, numPartials> partialDrift{};
    float energyCoefficient = 0.01f;
    float competition = 0.0f;
    float wanderDepth = 0.0f;
    float brightness = 0.0f;
    Minstd driftState{ 506952122u };
    double sampleRate = 44100.0;
};
} // namespace feedback::dsp
