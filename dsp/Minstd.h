// The minimal standard linear congruential generator (multiplier 48271, modulus 2^31 - 1) behind the
// feedback tone's slow random drift. Deterministic, so renders repeat exactly.
#pragma once

#include <cstdint>

namespace feedback::dsp
{
class Minstd
{
public:
    static constexpr std::uint64_t multiplier = 48271;
    static constexpr std::uint64_t modulus = 2147483647; // 2^31 - 1

    // seed must lie in 1 .. 2^31 - 2; 0 would stay 0 forever.
    constexpr explicit Minstd (std::uint32_t seed) noexcept : state (seed)
    {
    }

    // Advances the state and returns state * 2^-30 - 1 in single precision, within -1..1.
    constexpr float next() noexcept
    {
        state = static_cast<std::uint32_t> ((state * multiplier) % modulus);
        return static_cast<float> (state) * 0x1p-30f - 1.0f;
    }

    constexpr std::uint32_t getState() const noexcept
    {
        return state;
    }

private:
    std::uint32_t state;
};
} // namespace feedback::dsp
