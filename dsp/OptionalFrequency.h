// A frequency in Hz that may be absent (the input is unvoiced); while absent its value carries no meaning.
#pragma once

namespace feedback::dsp
{
struct OptionalFrequency
{
    float hz = 0.0f;
    bool present = false;

    static constexpr OptionalFrequency absent() noexcept
    {
        return {};
    }

    static constexpr OptionalFrequency of (float frequencyHz) noexcept
    {
        return { frequencyHz, true };
    }
};
} // namespace feedback::dsp
