// Peaks, fades and state timings from a rendering, block by block and sample by sample.
#include "Measures.h"

#include "signals/ToneMeasures.h"

#include <algorithm>
#include <cmath>

namespace feedback::report
{
namespace
{
    constexpr int idle = 0, rising = 3, sustain = 4, decay = 5;

    float peakOf (const render::MonoSignal& signal, double fromSeconds, double toSeconds)
    {
        return signals::peakBetween (signal.samples, signal.sampleRate, fromSeconds, toSeconds);
    }

    // First block at or after `fromSeconds` in the given state, or -1.
    int firstBlockIn (const render::Rendering& rendering, int state, double fromSeconds)
    {
        for (size_t i = 0; i < rendering.blocks.size(); ++i)
            if (rendering.blocks[i].startSeconds >= fromSeconds && rendering.blocks[i].state == state)
                return static_cast<int> (i);
        return -1;
    }
} // namespace

Figures measure (const ReportPhrase& phrase, const render::Rendering& overFloor, const render::Rendering& overSilence,
                 float mix)
{
    Figures figures;
    const auto& output = overFloor.output;

    if (phrase.heldPluckSeconds >= 0.0)
        if (const int block = firstBlockIn (overFloor, sustain, phrase.heldPluckSeconds); block >= 0)
            figures.pluckToSustainSeconds = overFloor.blocks[size_t (block)].startSeconds - phrase.heldPluckSeconds;

    if (phrase.restartSeconds >= 0.0)
    {
        const double from = phrase.restartSeconds, to = phrase.restartSeconds + 0.06;
        const auto heard = static_cast<double> (peakOf (output, from, to));
        figures.startPeakOverDry = heard / std::max (1.0e-9, static_cast<double> (peakOf (phrase.overFloor, from, to)));
        figures.startPeakOverSilentFloor =
            heard / std::max (1.0e-9, static_cast<double> (peakOf (overSilence.output, from, to)));
    }

    const auto wet = signals::heardWet (output.samples, phrase.overFloor.samples, mix);
    for (size_t i = 0; i < phrase.muteSeconds.size(); ++i)
    {
        // From the first block of the fade to the next thing played (or the end).
        const int fade = firstBlockIn (overFloor, decay, phrase.muteSeconds[i]);
        if (fade < 0)
            continue;
        double until = output.seconds();
        if (phrase.restartSeconds > phrase.muteSeconds[i])
            until = std::min (until, phrase.restartSeconds);
        figures.largestTailRiseDb = std::max (
            figures.largestTailRiseDb,
            signals::largestRiseDb (wet, output.sampleRate, overFloor.blocks[size_t (fade)].startSeconds, until));
    }

    if (!phrase.muteSeconds.empty())
        if (const int block = firstBlockIn (overFloor, idle, phrase.muteSeconds.front()); block >= 0)
            figures.muteToIdleSeconds = overFloor.blocks[size_t (block)].startSeconds - phrase.muteSeconds.front();

    if (phrase.busyFromSeconds >= 0.0)
    {
        figures.fedBackWhileBusy = std::any_of (overFloor.blocks.begin(), overFloor.blocks.end(),
                                                [&phrase] (const render::BlockRecord& block)
                                                {
                                                    return block.startSeconds >= phrase.busyFromSeconds
                                                           && block.startSeconds < phrase.busyToSeconds
                                                           && (block.state == rising || block.state == sustain);
                                                });
    }

    figures.samplesBeyondFullScale = static_cast<int> (
        std::count_if (output.samples.begin(), output.samples.end(), [] (float s) { return std::abs (s) > 1.0f; }));
    return figures;
}

bool looksRight (const Figures& figures)
{
    return figures.startPeakOverSilentFloor <= burstLimit && figures.largestTailRiseDb <= tailRiseLimitDb
           && figures.samplesBeyondFullScale == 0;
}
} // namespace feedback::report
