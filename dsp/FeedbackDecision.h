// What the feedback state machine decided for a block: the state, how loud the feedback is, the pitch it is
// tuned to and which note it belongs to. The voice follows it on every sample.
#pragma once

#include "dsp/FeedbackState.h"
#include "dsp/OptionalFrequency.h"

#include <cstdint>

namespace feedback::dsp
{
struct FeedbackDecision
{
    FeedbackState state = FeedbackState::Idle;
    float level = 0.0f;            // 0..feedbackAmount
    OptionalFrequency lockedPitch; // the pitch the feedback is tuned to; absent when nothing is locked
    std::int32_t noteCount = 0;    // entries into Armed since prepare(); only grows
};
} // namespace feedback::dsp
