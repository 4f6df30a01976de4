// One block's analysis results and parameter values, handed to the feedback state machine.
#pragma once

#include "dsp/OptionalFrequency.h"

namespace feedback::dsp
{
struct AnalysisFrame
{
    float steadiness = 0.0f;     // steadiness after the block's last sample, 0..1; 0 for an empty block
    float blockPeak = 0.0f;      // largest envelope value within the block, linear; 0 for an empty block
    float confidence = 0.0f;     // last published pitch confidence, 0..1
    OptionalFrequency pitch;     // last published pitch; absent while unvoiced
    bool gateClosed = false;     // the input has dropped below the gate in this block
    bool clipStarted = false;    // a new clip started in this block, after the host's digital silence
    float sensitivity = 0.0f;    // 0..1
    float feedbackAmount = 0.0f; // 0..1: the level the feedback rises to
    float attackSeconds = 0.0f;  // 0.05..8
    float releaseSeconds = 0.0f; // 0.05..6
    float gateThreshold = 0.0f;  // linear gain of the gate threshold
    float inputLevel = 0.0f;     // the input's level over the last quarter second, linear
    float noiseFloor = 0.0f;     // the level of the input's own floor, linear; 0 while not yet heard
};
} // namespace feedback::dsp
