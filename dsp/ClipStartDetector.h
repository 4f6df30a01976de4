// Where a clip starts in the host's stream: the first sample heard after at least 10 ms of digital silence. A
// DI always carries its own hiss, so such silence is the host's gap between clips, never part of a played
// note. The analysis starts its grids (decimation phase, floor segments, pitch frames) there, so a clip is
// measured the same way on whatever sample it lands.
#pragma once

#include "dsp/DigitalSilence.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace feedback::dsp
{
class ClipStartDetector
{
public:
    void prepare (double sampleRate) noexcept
    {
        shortestGap = std::max<std::int32_t> (1, static_cast<std::int32_t> (sampleRate * 0.01));
        silentSamples = 0; // the stream's own start is where the grids already start
    }

    // One sample at the host's rate; true when it is the first one heard after a gap.
    bool startsClip (float sample) noexcept
    {
        if (std::abs (sample) < digitalSilenceLevel)
        {
            silentSamples = std::min (silentSamples + 1, shortestGap);
            return false;
        }
        const bool afterGap = silentSamples >= shortestGap;
        silentSamples = 0;
        return afterGap;
    }

private:
    std::int32_t shortestGap = 441;
    std::int32_t silentSamples = 0;
};
} // namespace feedback::dsp
