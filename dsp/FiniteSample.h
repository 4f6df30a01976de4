// Whether a float is a number and not infinite, by its exponent bits: a test that stays correct where the
// compiler is told to assume finite maths, unlike std::isfinite.
#pragma once

#include <bit>
#include <cstdint>

namespace feedback::dsp
{
inline bool isFinite (float value) noexcept
{
    return (std::bit_cast<std::uint32_t> (value) & 0x7f800000u) != 0x7f800000u;
}
} // namespace feedback::dsp
