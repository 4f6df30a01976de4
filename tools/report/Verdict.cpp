// Each column's limit, and the words for a row that breaks it.
#include "Verdict.h"

#include "Format.h"
#include "plugin/Parameters.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace feedback::report
{
namespace
{
    // The state machine's level counts as silence at or below this (it then enters Idle).
    constexpr double silentLevel = 0.005;

    // From a mute to the fade: the damped string falls under the gate and the gate closes; a few blocks.
    constexpr double muteToFadeSeconds = 0.5;

    // An optional time against its most: nothing when it does not apply or keeps the limit.
    void checkTime (std::vector<std::string>& broken, const std::optional<double>& seconds, double most,
                    const std::string& name, const std::string& whenNever)
    {
        if (!seconds || *seconds <= most)
            return;
        broken.push_back (std::isinf (*seconds) ? whenNever
                                                : name + " " + secondsText (*seconds) + " > " + secondsText (most));
    }

    void checkRatio (std::vector<std::string>& broken, const std::optional<double>& ratio, double most,
                     const std::string& name)
    {
        if (ratio && *ratio > most)
            broken.push_back (name + " " + fixed (*ratio, 2) + " > " + fixed (most, 2));
    }
} // namespace

float programValue (const plugin::FactoryProgram& program, const char* parameterId)
{
    for (size_t i = 0; i < plugin::parameterSpecs.size(); ++i)
        if (std::string (plugin::parameterSpecs[i].id) == parameterId)
            return program.values[i];
    throw std::out_of_range (std::string ("no parameter ") + parameterId);
}

double releaseFallSeconds (const ProgramPace& pace)
{
    return pace.releaseSeconds * std::max (0.0, std::log (pace.feedbackAmount / silentLevel));
}

ProgramPace paceOf (const plugin::FactoryProgram& program)
{
    return { programValue (program, plugin::ParameterIds::feedbackAmount),
             programValue (program, plugin::ParameterIds::attack),
             programValue (program, plugin::ParameterIds::release) };
}

Limits limitsFor (const ReportPhrase& phrase, const ProgramPace& pace)
{
    Limits limits;
    // Arming takes up to about 0.7 s (the spike-free wait, a confident pitch, the 60 ms hold); then the swell.
    limits.pluckToSustainSeconds = pace.feedbackAmount * pace.attackSeconds + 1.0;
    if (phrase.noteAtFloorSeconds >= 0.0)
        limits.earliestFloorToDecaySeconds = phrase.noteClearOfFloorSeconds - phrase.noteAtFloorSeconds;
    // A closed gate fades the level with a 0.12 s time constant, an open one through the release; the floor
    // may open the gate now and then, so only the release alone bounds the fade.
    limits.muteToIdleSeconds = muteToFadeSeconds + releaseFallSeconds (pace);
    // An open gate fades the level through the release: from the amount to silence, with half a second to spare.
    limits.floorToIdleSeconds = limits.floorToDecaySeconds + releaseFallSeconds (pace) + 0.5;
    // By the time the wet is heard again the fade has run for at least that long less the second it may wait.
    const double fadingSeconds = wetAfterRingDelaySeconds - limits.floorToDecaySeconds;
    limits.wetFallAfterRingDb = 20.0 * std::log10 (std::exp (1.0)) * fadingSeconds / pace.releaseSeconds - 3.0;
    return limits;
}

std::vector<std::string> brokenLimits (const Figures& figures, const Limits& limits)
{
    std::vector<std::string> broken;
    checkTime (broken, figures.pluckToSustainSeconds, limits.pluckToSustainSeconds, "pluck to Sustain",
               "never reached Sustain");
    if (figures.lockOffCents && std::abs (*figures.lockOffCents) > limits.lockOffCents)
        broken.push_back ("lock " + centsText (*figures.lockOffCents) + " off the note, more than "
                          + fixed (limits.lockOffCents, 0));
    checkRatio (broken, figures.startPeakOverDry, limits.startPeakOverDry, "start peak / dry");
    checkRatio (broken, figures.startPeakOverSilentFloor, limits.startPeakOverSilentFloor, "start peak / silent floor");
    if (figures.largestTailRiseDb && *figures.largestTailRiseDb > limits.tailRiseDb)
        broken.push_back ("tail rise " + decibelsText (*figures.largestTailRiseDb) + " > "
                          + decibelsText (limits.tailRiseDb));
    // A tail still fading when the next note came, sooner than the release allows, is not late yet.
    const bool fadingWithinWatch =
        figures.fadingAtNextNote && figures.muteWatchSeconds && *figures.muteWatchSeconds < limits.muteToIdleSeconds;
    if (!fadingWithinWatch)
        checkTime (broken, figures.muteToIdleSeconds, limits.muteToIdleSeconds, "mute to Idle",
                   figures.fadingAtNextNote
                       ? "still fading at the next note, " + secondsText (figures.muteWatchSeconds.value_or (never))
                             + " after the mute, > " + secondsText (limits.muteToIdleSeconds)
                       : "never Idle after the mute");
    if (figures.floorToDecaySeconds && *figures.floorToDecaySeconds < limits.earliestFloorToDecaySeconds)
        broken.push_back ("Decay " + secondsText (-*figures.floorToDecaySeconds)
                          + " before the note reached the floor, while it stood 10 dB above it");
    checkTime (broken, figures.floorToDecaySeconds, limits.floorToDecaySeconds, "floor to Decay",
               "never decayed after the note reached the floor");
    checkTime (broken, figures.floorToIdleSeconds, limits.floorToIdleSeconds, "floor to Idle",
               "never Idle after the note reached the floor");
    if (figures.ringingWetDb && figures.wetAfterRingDb)
    {
        const double most = std::max (*figures.ringingWetDb - limits.wetFallAfterRingDb, quietWetDb);
        if (*figures.wetAfterRingDb > most)
            broken.push_back ("wet " + fixed (wetAfterRingDelaySeconds, 0) + " s on "
                              + levelText (*figures.wetAfterRingDb) + " > " + levelText (most));
    }
    if (figures.lockOnNoteShare && *figures.lockOnNoteShare < limits.lockOnNoteShare)
        broken.push_back ("lock on the note in " + percentText (*figures.lockOnNoteShare)
                          + " of its Sustain, less than " + percentText (limits.lockOnNoteShare));
    if (figures.chordLockMoves && *figures.chordLockMoves > limits.chordLockMoves)
        broken.push_back ("lock moved to another note " + std::to_string (*figures.chordLockMoves)
                          + " times while the chord rang, more than " + std::to_string (limits.chordLockMoves));
    if (figures.lockOnChordShare && *figures.lockOnChordShare < limits.lockOnChordShare)
        broken.push_back ("lock on the chord's notes in " + percentText (*figures.lockOnChordShare) + ", less than "
                          + percentText (limits.lockOnChordShare));
    if (figures.samplesBeyondFullScale > 0)
        broken.push_back (std::to_string (figures.samplesBeyondFullScale) + " samples beyond 1");
    return broken;
}

std::string muteToIdleText (const Figures& figures)
{
    const auto& seconds = figures.muteToIdleSeconds;
    if (seconds && std::isinf (*seconds) && figures.fadingAtNextNote && figures.muteWatchSeconds)
        return "still fading at " + secondsText (*figures.muteWatchSeconds);
    return seconds ? secondsText (*seconds) : notApplicable;
}

std::string busyPlayingText (const Figures& figures)
{
    if (!figures.fedBackWhileBusy || !*figures.fedBackWhileBusy)
        return figures.fedBackWhileBusy ? "no" : notApplicable;
    return "yes, lock steps up to " + fixed (figures.widestBusyLockStepCents.value_or (0.0), 0) + " cents";
}

std::string chordLockText (const Figures& figures)
{
    if (!figures.chordLockMoves)
        return notApplicable;
    const int moves = *figures.chordLockMoves;
    return std::to_string (moves) + (moves == 1 ? " move, " : " moves, ")
           + percentText (figures.lockOnChordShare.value_or (0.0)) + " on the chord";
}

std::string verdictOf (const Figures& figures, const Limits& limits)
{
    const auto broken = brokenLimits (figures, limits);
    if (broken.empty())
        return "ok";
    std::string verdict = "CHECK: ";
    for (size_t i = 0; i < broken.size(); ++i)
        verdict += (i > 0 ? "; " : "") + broken[i];
    return verdict;
}
} // namespace feedback::report
