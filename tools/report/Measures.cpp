// Peaks, fades, levels and state timings from a rendering, block by block and sample by sample.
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

    // The start of the first block in [fromSeconds, toSeconds) in the given state, if there is one.
    std::optional<double> firstTimeIn (const render::Rendering& rendering, int state, double fromSeconds,
                                       double toSeconds)
    {
        for (const auto& block : rendering.blocks)
            if (block.startSeconds >= fromSeconds && block.startSeconds < toSeconds && block.state == state)
                return block.startSeconds;
        return std::nullopt;
    }

    // From `originSeconds` to the first block in the state within [fromSeconds, toSeconds), or `never`.
    double timeToState (const render::Rendering& rendering, int state, double originSeconds, double fromSeconds,
                        double toSeconds)
    {
        const auto reached = firstTimeIn (rendering, state, fromSeconds, toSeconds);
        return reached ? *reached - originSeconds : never;
    }

    // The median distance in cents of the locked pitch from the held note over the blocks in Sustain.
    std::optional<double> lockOffCents (const render::Rendering& rendering, double heldHz, double fromSeconds,
                                        double toSeconds)
    {
        std::vector<double> cents;
        for (const auto& block : rendering.blocks)
            if (block.startSeconds >= fromSeconds && block.startSeconds < toSeconds && block.state == sustain
                && block.lockedHz > 0.0f)
                cents.push_back (1200.0 * std::log2 (static_cast<double> (block.lockedHz) / heldHz));
        if (cents.empty())
            return std::nullopt;
        const auto middle = cents.begin() + static_cast<std::ptrdiff_t> (cents.size() / 2);
        std::nth_element (cents.begin(), middle, cents.end());
        return *middle;
    }

    // Of the blocks in Sustain within [fromSeconds, toSeconds), the share locked within `onNoteCents` of the
    // note; none when no block there is in Sustain.
    std::optional<double> lockOnNoteShare (const render::Rendering& rendering, double heldHz, double fromSeconds,
                                           double toSeconds)
    {
        int sustained = 0, onNote = 0;
        for (const auto& block : rendering.blocks)
            if (block.startSeconds >= fromSeconds && block.startSeconds < toSeconds && block.state == sustain)
            {
                ++sustained;
                if (block.lockedHz > 0.0f
                    && std::abs (1200.0 * std::log2 (static_cast<double> (block.lockedHz) / heldHz)) <= onNoteCents)
                    ++onNote;
            }
        if (sustained == 0)
            return std::nullopt;
        return static_cast<double> (onNote) / sustained;
    }

    // The state of the last block that starts before the moment.
    int stateBefore (const render::Rendering& rendering, double seconds)
    {
        int state = idle;
        for (const auto& block : rendering.blocks)
            if (block.startSeconds < seconds)
                state = block.state;
        return state;
    }

    bool feedingBack (const render::BlockRecord& block)
    {
        return block.state == rising || block.state == sustain;
    }

    // The largest move in cents of the locked pitch between successive blocks that both feed back within
    // [fromSeconds, toSeconds); none when no block there feeds back.
    std::optional<double> widestLockStepCents (const render::Rendering& rendering, double fromSeconds, double toSeconds)
    {
        std::optional<double> widest;
        const render::BlockRecord* previous = nullptr;
        for (const auto& block : rendering.blocks)
        {
            const bool counts =
                block.startSeconds >= fromSeconds && block.startSeconds < toSeconds && feedingBack (block);
            if (counts)
            {
                const bool bothLocked = previous && previous->lockedHz > 0.0f && block.lockedHz > 0.0f;
                const double step =
                    bothLocked
                        ? std::abs (1200.0 * std::log2 (static_cast<double> (block.lockedHz) / previous->lockedHz))
                        : 0.0;
                widest = std::max (widest.value_or (0.0), step);
            }
            previous = counts ? &block : nullptr;
        }
        return widest;
    }

    // While the chord feeds back: how often its lock moved to another note, and the share of blocks locked on
    // one of the chord's notes.
    void measureChordLock (Figures& figures, const ReportPhrase& phrase, const render::Rendering& rendering)
    {
        int blocks = 0, onChord = 0;
        signals::NoteMoves moves (otherNoteCents);
        for (const auto& block : rendering.blocks)
        {
            if (block.startSeconds < phrase.chordFromSeconds || block.startSeconds >= phrase.chordToSeconds
                || !feedingBack (block) || !(block.lockedHz > 0.0f))
                continue;
            ++blocks;
            onChord += signals::isNoteOfChord (phrase.chordNotes, block.lockedHz, onNoteCents) ? 1 : 0;
            moves.add (block.lockedHz);
        }
        if (blocks == 0)
            return;
        figures.chordLockMoves = moves.count();
        figures.lockOnChordShare = static_cast<double> (onChord) / blocks;
    }

    // Where the phrase plays next after a moment: the new note if it comes later, else the end.
    double nextPlayedAfter (const ReportPhrase& phrase, double seconds)
    {
        return phrase.restartSeconds > seconds ? phrase.restartSeconds : phrase.overFloor.seconds();
    }
} // namespace

Figures measure (const ReportPhrase& phrase, const render::Rendering& overFloor, const render::Rendering& overSilence,
                 float mix)
{
    Figures figures;
    const auto& output = overFloor.output;
    const double rate = output.sampleRate;
    const bool letRing = phrase.noteAtFloorSeconds >= 0.0;

    if (phrase.heldPluckSeconds >= 0.0)
    {
        figures.pluckToSustainSeconds =
            timeToState (overFloor, sustain, phrase.heldPluckSeconds, phrase.heldPluckSeconds, phrase.heldUntilSeconds);
        // A note sinking into the floor has no clear pitch left; judge the lock while it still stood clear.
        const double lockUntil = letRing ? phrase.noteClearOfFloorSeconds : phrase.heldUntilSeconds;
        figures.lockOffCents = lockOffCents (overFloor, phrase.heldHz, phrase.heldPluckSeconds, lockUntil);
    }

    if (phrase.restartSeconds >= 0.0)
    {
        const double from = phrase.restartSeconds, to = phrase.restartSeconds + 0.06;
        const auto heard = static_cast<double> (peakOf (output, from, to));
        figures.startPeakOverDry = heard / std::max (1.0e-9, static_cast<double> (peakOf (phrase.overFloor, from, to)));
        figures.startPeakOverSilentFloor =
            heard / std::max (1.0e-9, static_cast<double> (peakOf (overSilence.output, from, to)));
    }

    // Every fade after a mute, watched until the next note. A note left to ring fades with the release over the
    // hiss, where the programs' own wander and growl move the tone by more than a mute's short tail would: its
    // fade is judged by the level six seconds on instead.
    const auto wet = signals::heardWet (output.samples, phrase.overFloor.samples, mix);
    for (const double from : phrase.muteSeconds)
    {
        const double until = nextPlayedAfter (phrase, from);
        if (const auto fade = firstTimeIn (overFloor, decay, from, until))
            figures.largestTailRiseDb =
                std::max (figures.largestTailRiseDb.value_or (0.0), signals::largestRiseDb (wet, rate, *fade, until));
    }

    if (!phrase.muteSeconds.empty())
    {
        const double mute = phrase.muteSeconds.front(), next = nextPlayedAfter (phrase, mute);
        figures.muteToIdleSeconds = timeToState (overFloor, idle, mute, mute, next);
        figures.muteWatchSeconds = next - mute;
        figures.fadingAtNextNote = stateBefore (overFloor, next) == decay;
    }

    if (letRing)
    {
        const double atFloor = phrase.noteAtFloorSeconds, until = nextPlayedAfter (phrase, atFloor);
        figures.floorToDecaySeconds = timeToState (overFloor, decay, atFloor, phrase.heldPluckSeconds, until);
        figures.floorToIdleSeconds = timeToState (overFloor, idle, atFloor, phrase.noteClearOfFloorSeconds, until);
        const double clear = phrase.noteClearOfFloorSeconds, later = atFloor + wetAfterRingDelaySeconds;
        figures.ringingWetDb = signals::rmsDbBetween (wet, rate, clear - 1.0, clear);
        figures.wetAfterRingDb = signals::rmsDbBetween (wet, rate, later, later + 0.5);
        // One string rings: the feedback stays on its note until it sinks, whatever its harmonics do.
        figures.lockOnNoteShare = lockOnNoteShare (overFloor, phrase.heldHz, phrase.heldPluckSeconds, clear);
    }

    if (phrase.busyFromSeconds >= 0.0)
    {
        figures.widestBusyLockStepCents = widestLockStepCents (overFloor, phrase.busyFromSeconds, phrase.busyToSeconds);
        figures.fedBackWhileBusy = figures.widestBusyLockStepCents.has_value();
    }

    if (!phrase.chordNotes.empty())
        measureChordLock (figures, phrase, overFloor);

    figures.samplesBeyondFullScale = static_cast<int> (
        std::count_if (output.samples.begin(), output.samples.end(), [] (float s) { return std::abs (s) > 1.0f; }));
    return figures;
}
} // namespace feedback::report
