// How loud the input's own floor is (a DI's hiss and hum with nothing played) and how loud the input is now.
// A note left to ring sinks into that floor rather than into silence; the state machine compares the two to
// tell when a held note has gone.
#pragma once

#include "dsp/DigitalSilence.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace feedback::dsp
{
class NoiseFloorTracker
{
public:
    // Sets the segment length and the rates and forgets the floor: until it has been confirmed, it counts as 0
    // and ends no note.
    void prepare (double sampleRate) noexcept
    {
        segmentLength = std::max<std::int32_t> (1, static_cast<std::int32_t> (sampleRate * segmentSeconds));
        const double secondsPerSegment = segmentLength / sampleRate;
        levelCoefficient = static_cast<float> (1.0 - std::exp (-secondsPerSegment / levelTimeConstantSeconds));
        riseFactor = static_cast<float> (std::pow (10.0, floorRiseDbPerSecond * secondsPerSegment / 20.0));
        segmentPeak = 0.0f;
        segmentSamplePeak = 0.0f;
        segmentFill = 0;
        level = 0.0f;
        floor = 0.0f;
        floorIsConfirmed = false;
        settlingSegments = 0;
        learningBelow = -1.0f;
        learningFromSettledInput = false;
        forgetStretch();
    }

    // While no note is held, the floor is learnt from what comes in below the ceiling (the gate threshold): the
    // first quarter second heard gives it and confirms it, later input lets it rise slowly. Played notes are never
    // learnt as floor. Otherwise it can only fall.
    void learnBelow (float ceiling) noexcept
    {
        learningBelow = ceiling;
    }

    // While a note's pitch is heard, nothing is learnt: a held note's own sustain is never floor. The floor can
    // only fall.
    void stopLearning() noexcept
    {
        learningBelow = -1.0f;
        learningFromSettledInput = false;
    }

    // While a note is held but its pitch is no longer heard, a floor not confirmed before (a clip that starts on
    // its note, after the host's digital silence) is learnt from the stretch where the note has sunk into it: half
    // a second whose level has stopped falling, far below the loudest level since the floor was last forgotten.
    // That stretch replaces whatever the clip's first moments gave, which may have been the start of the attack.
    // A floor confirmed by a quarter second heard with no note held is kept as it is.
    void learnFromSettledInput() noexcept
    {
        learningBelow = -1.0f;
        learningFromSettledInput = true;
    }

    // A clip starts after the host's digital silence: its segments start with its first sample, and its level
    // and floor are heard afresh.
    void startClip() noexcept
    {
        level = 0.0f;
        segmentPeak = 0.0f;
        segmentSamplePeak = 0.0f;
        segmentFill = 0;
        forgetFloor();
    }

    // One input sample at the analysis rate and its envelope value. Digital silence is told from the samples:
    // the envelope takes the better part of a second to fall from a note to -100 dB, longer than a host's gap
    // between two clips.
    void push (float envelope, float sample) noexcept
    {
        segmentPeak = std::max (segmentPeak, envelope);
        segmentSamplePeak = std::max (segmentSamplePeak, std::abs (sample));
        if (++segmentFill >= segmentLength)
            finishSegment();
    }

    // The floor: the lowest 10 ms peak envelope heard, rising at up to 2 dB/s while it is being learnt; 0 until
    // it is confirmed, so a guess from a clip's first moments ends no note.
    float getFloor() const noexcept
    {
        return floorIsConfirmed ? floor : 0.0f;
    }

    // The input's level: the 10 ms peak envelope averaged over about a quarter of a second.
    float getLevel() const noexcept
    {
        return level;
    }

private:
    static constexpr double segmentSeconds = 0.01;
    static constexpr double levelTimeConstantSeconds = 0.25;
    // Slow, so that a volume swell under the gate, or a tail dying under it, is hardly learnt as floor.
    static constexpr double floorRiseDbPerSecond = 2.0;
    static constexpr int firstHearingSegments = 25;
    // Half a second of 10 ms segments: a stretch whose level moved less than 3 dB either way is settled. A
    // note fading slower than 6 dB/s moves less than that too; the drop from the loudest level and the pitch no
    // longer heard keep its sustain from counting as floor.
    static constexpr std::size_t stretchSegments = 50;
    static constexpr float settledStretchRatio = 1.4125375f;    // 3 dB
    static constexpr float sunkBelowLoudestRatio = 0.17782794f; // -15 dB

    void forgetFloor() noexcept
    {
        floor = 0.0f;
        floorIsConfirmed = false;
        forgetStretch();
    }

    void forgetStretch() noexcept
    {
        loudestLevel = 0.0f;
        stretchFill = 0;
        stretchWrite = 0;
    }

    // Keeps the last half second of segment peaks and levels, and whether the floor can be heard in it.
    void rememberSegment() noexcept
    {
        stretchPeaks[stretchWrite] = segmentPeak;
        stretchLevels[stretchWrite] = level;
        stretchWrite = (stretchWrite + 1) % stretchSegments;
        stretchFill = std::min (stretchFill + 1, stretchSegments);
        loudestLevel = std::max (loudestLevel, level);
    }

    bool stretchIsSettledFloor() const noexcept
    {
        if (stretchFill < stretchSegments || !(level < loudestLevel * sunkBelowLoudestRatio))
            return false;
        const float oldestLevel = stretchLevels[stretchWrite]; // the next to be overwritten
        return level * settledStretchRatio > oldestLevel && level < oldestLevel * settledStretchRatio;
    }

    float quietestPeakOfStretch() const noexcept
    {
        return *std::min_element (stretchPeaks.begin(), stretchPeaks.end());
    }

    void finishSegment() noexcept
    {
        level += (segmentPeak - level) * levelCoefficient;

        const bool digitalSilence = segmentSamplePeak < digitalSilenceLevel;
        if (digitalSilence)
        {
            forgetFloor(); // whatever comes next is heard afresh
        }
        else if (segmentPeak <= learningBelow && (floor == 0.0f || settlingSegments > 0))
        {
            // Heard afresh: the floor follows the input for a quarter of a second, while the envelope settles.
            settlingSegments = floor == 0.0f ? firstHearingSegments : settlingSegments - 1;
            floor = segmentPeak;
            floorIsConfirmed = settlingSegments == 0;
        }
        else if (segmentPeak < floor)
        {
            floor = segmentPeak;
        }
        else if (segmentPeak <= learningBelow)
        {
            floor = std::min (segmentPeak, floor * riseFactor);
        }

        if (!digitalSilence)
        {
            rememberSegment();
            if (!floorIsConfirmed && learningFromSettledInput && stretchIsSettledFloor())
            {
                floor = quietestPeakOfStretch();
                floorIsConfirmed = true;
                settlingSegments = 0;
            }
        }

        segmentPeak = 0.0f;
        segmentSamplePeak = 0.0f;
        segmentFill = 0;
    }

    std::int32_t segmentLength = 441;
    std::int32_t segmentFill = 0;
    float segmentPeak = 0.0f;
    float segmentSamplePeak = 0.0f;
    float levelCoefficient = 0.0f;
    float riseFactor = 1.0f;
    float level = 0.0f;
    float floor = 0.0f;
    bool floorIsConfirmed = false;
    int settlingSegments = 0;
    float learningBelow = -1.0f;
    bool learningFromSettledInput = false;
    float loudestLevel = 0.0f;
    std::array<float, stretchSegments> stretchPeaks{};
    std::array<float, stretchSegments> stretchLevels{};
    std::size_t stretchWrite = 0;
    std::size_t stretchFill = 0;
};
} // namespace feedback::dsp
