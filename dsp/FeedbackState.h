// The six states of the feedback engine; the numbers are what telemetry publishes and the page decodes.
#pragma once

#include <cstdint>

namespace feedback::dsp
{
enum class FeedbackState : std::uint8_t
{
    Idle = 0,
    Tracking = 1,
    Armed = 2,
    Rising = 3,
    Sustain = 4,
    Decay = 5
};

// Display name of a state (for logs, CSV and plots); never allocates.
constexpr const char* feedbackStateName (FeedbackState state) noexcept
{
    switch (state)
    {
        case FeedbackState::Idle:
            return "Idle";
        case FeedbackState::Tracking:
            return "Tracking";
        case FeedbackState::Armed:
            return "Armed";
        case FeedbackState::Rising:
            return "Rising";
        case FeedbackState::Sustain:
            return "Sustain";
        case FeedbackState::Decay:
            return "Decay";
    }
    return "Unknown";
}
} // namespace feedback::dsp
