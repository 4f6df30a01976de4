// Four floats side by side, for four independent filters or partials run as one. Every operation works lane by
// lane in IEEE single precision, so each lane holds exactly what the same expression on a plain float gives.
#pragma once

#include <functional>

namespace feedback::dsp
{
inline constexpr int floatLaneCount = 4;

#if defined(__GNUC__) && !defined(FEEDBACK_DSP_PLAIN_FLOAT_LANES)
// The compilers' own vector type: one SSE (or NEON) register, with the arithmetic operators and lane indexing
// of a float array; a float operand stands for itself in every lane.
typedef float FloatLanes __attribute__ ((vector_size (floatLaneCount * sizeof (float))));
#else
// Elsewhere (or where the plain form is asked for, to check it) the same operations lane by lane.
struct FloatLanes
{
    FloatLanes() = default;
    FloatLanes (float value) noexcept // NOLINT: a float stands for itself in every lane, as with the vector type
    {
        for (auto& l : lane)
            l = value;
    }

    float& operator[] (int i) noexcept
    {
        return lane[i];
    }
    float operator[] (int i) const noexcept
    {
        return lane[i];
    }

    float lane[floatLaneCount] = {};
};

template <typename Operation>
FloatLanes laneByLane (FloatLanes a, const FloatLanes& b, Operation operation) noexcept
{
    for (int i = 0; i < floatLaneCount; ++i)
        a[i] = operation (a[i], b[i]);
    return a;
}

inline FloatLanes operator+ (const FloatLanes& a, const FloatLanes& b) noexcept
{
    return laneByLane (a, b, std::plus<float>{});
}
inline FloatLanes operator- (const FloatLanes& a, const FloatLanes& b) noexcept
{
    return laneByLane (a, b, std::minus<float>{});
}
inline FloatLanes operator* (const FloatLanes& a, const FloatLanes& b) noexcept
{
    return laneByLane (a, b, std::multiplies<float>{});
}
inline FloatLanes operator/ (const FloatLanes& a, const FloatLanes& b) noexcept
{
    return laneByLane (a, b, std::divides<float>{});
}
inline FloatLanes& operator+= (FloatLanes& a, const FloatLanes& b) noexcept
{
    return a = a + b;
}
#endif

// The same value in every lane.
inline FloatLanes allLanes (float value) noexcept
{
    FloatLanes lanes{};
    for (int i = 0; i < floatLaneCount; ++i)
        lanes[i] = value;
    return lanes;
}
} // namespace feedback::dsp
