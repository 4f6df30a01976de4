// Detectors kept on the heap and whole analyses in one call, shared by the pitch detector's tests.
#pragma once

#include "dsp/PitchDetector.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace feedback::testing
{
// 40 kB each: kept off the test's stack.
inline std::unique_ptr<dsp::PitchDetector> makeDetector (double sampleRate)
{
    auto detector = std::make_unique<dsp::PitchDetector>();
    detector->prepare (sampleRate);
    return detector;
}

inline void pushAll (dsp::PitchDetector& detector, const std::vector<float>& samples)
{
    for (const float sample : samples)
        detector.pushSample (sample);
}

// Pushes the samples (the last 2048 are analysed) and runs one whole analysis in one call.
inline void analyse (dsp::PitchDetector& detector, const std::vector<float>& samples)
{
    pushAll (detector, samples);
    detector.startAnalysis();
    ASSERT_TRUE (detector.advanceAnalysis (dsp::PitchDetector::lagCount));
}
} // namespace feedback::testing
