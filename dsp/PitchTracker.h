// The note the pitch analysis holds from one analysis to the next: each new estimate is folded onto the held
// pitch where it is one of the held note's partials, small moves are smoothed, and a jump is taken only once a
// second estimate confirms it. Also remembers at which octave above the held pitch the octave check heard it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace feedback::dsp
{
class PitchTracker
{
public:
    // Forgets the held note, the waiting candidate and the octave memory.
    void reset() noexcept
    {
        heldPitch = 0.0f;
        candidatePitch = 0.0f;
        candidateCount = 0;
        forgetOctaves();
    }

    // Takes a new estimate at a partial of the held pitch, or an unclear one at a whole fraction of it, as the
    // held note, smooths small moves and accepts a jump of more than 6 % only when the next estimate confirms
    // it. The estimate's confidence tells a clear period (YIN's first dip under its threshold) from YIN's
    // fallback, the deepest dip, which often lies at a multiple of the period. Estimates that are not finite
    // and positive are ignored.
    void update (float estimateHz, float estimateConfidence = 1.0f) noexcept
    {
        update (estimateHz, estimateConfidence, NothingHeard{});
    }

    // The same, with a judge of what the frame the estimate was made on holds: `stillSounds (heldHz,
    // estimateHz)`, whether the held note still sounds there beside the estimate's note; `ringsUnder (heldHz,
    // partialHz)`, whether anything of the held note rings under an estimate at one of its partials;
    // `outweighs (estimateHz, heldHz)`, whether the estimate's note sounds at least as strongly as the held one;
    // and `isItsPartial (heldHz, lowerHz)`, whether the held pitch is a partial of a note at a whole fraction of it. In
    // a chord the analysis finds one string, then another, then a period their notes share; the hold goes to the
    // strongest note it finds, and once that note has been held for a quarter of a second it keeps the hold while it
    // sounds, whatever else is found. Only a held note that has stopped sounding for a tenth of a second (a hammer-on,
    // a slide, the chord stopped for a new pick) gives way. An estimate at a partial of the held note is that partial
    // only while something of the held note rings under it: a string's fundamental and octave fade for seconds under
    // its third partial, while a note picked a twelfth up has nothing there. The judge is asked only when an estimate
    // would move the held note.
    template <typename Judge>
    void update (float estimateHz, float estimateConfidence, const Judge& judge) noexcept
    {
        if (!(std::isfinite (estimateHz) && estimateHz > 0.0f))
            return;

        const float held = heldPitch;

        if (held <= 0.0f)
        {
            heldPitch = estimateHz;
            candidatePitch = 0.0f;
            candidateCount = 0;
            forgetOctaves();
            return;
        }

        // The octave check has published the note an octave or more above the held pitch for a quarter of a
        // second, and YIN hears it there too: the held pitch was an octave slip (an estimate made on the
        // attack), so the note that sounds becomes the held one. Otherwise a fading note would fall back to the
        // slip once the floor's hum fills the lower octave.
        if (raisedAnalyses >= analysesBeforeRaisedIsHeld)
        {
            const float published = std::ldexp (held, publishedOctave);
            if (std::abs (estimateHz - published) <= 0.06f * published)
            {
                heldPitch = published + 0.5f * (estimateHz - published);
                candidatePitch = 0.0f;
                candidateCount = 0;
                forgetOctaves();
                lowestOctave = 0;
                return;
            }
        }

        // An estimate at a whole multiple of the held pitch is the held note heard through one of its partials:
        // once a string's fundamental has faded, the strongest partial (often the third) sets the period YIN
        // finds. An unclear one within 2 % of a whole fraction of it is the held note's period found a few
        // times over. Either moves the held pitch like any small move. Anything else, a clear lower octave
        // included, is a jump.
        // Only a note heard for a quarter of a second has partials other than its octaves to go by: an estimate
        // of its attack may itself have been a whole fraction of the note. And until then the held pitch may be a
        // partial of the note found at a whole fraction of it (a chord's attack): then that note is the one.
        float f = estimateHz;
        const float multiple = std::round (estimateHz / held);
        const float fraction = std::round (held / estimateHz);
        const bool octave = multiple == 2.0f || multiple == 4.0f || multiple == 8.0f;
        const bool sure = heldAnalyses >= analysesOfASureNote;
        if (multiple >= 2.0f && multiple <= highestFoldedPartial
            && std::abs (estimateHz / multiple - held) <= 0.06f * held
            && (octave || (sure && judge.ringsUnder (held, estimateHz))))
            f = estimateHz / multiple;
        else if (estimateConfidence < clearPeriodConfidence && fraction >= 2.0f && fraction <= highestFoldedPartial
                 && std::abs (estimateHz * fraction - held) <= 0.02f * held
                 && (sure || !judge.isItsPartial (held, estimateHz)))
            f = estimateHz * fraction;

        const bool small = std::abs (f - held) <= 0.06f * held;
        if (!small && sure)
        {
            // Another note of a chord the held note rings in; or, for the first tenth of a second after the held
            // note stopped sounding, the new pick's attack.
            silentAnalyses = judge.stillSounds (held, estimateHz) ? 0 : silentAnalyses + 1;
            if (silentAnalyses < analysesOfAStoppedNote)
                return;
        }
        else if (!small && !judge.outweighs (f, held))
        {
            return; // a weaker string of the chord, or a period its notes share
        }

        // Beside a chord's other strings an unclear period wanders a few per cent off the held string's: such a
        // move of more than 1 % is taken only towards a pitch that sounds at least as strongly.
        if (small && estimateConfidence < clearPeriodConfidence && std::abs (f - held) > 0.01f * held
            && !judge.outweighs (f, held))
            return;

        if (small)
        {
            heldPitch = held + 0.5f * (f - held);
            candidatePitch = 0.0f;
            candidateCount = 0;
            ++heldAnalyses;
            silentAnalyses = 0;
        }
        else if (candidatePitch > 0.0f && std::abs (f - candidatePitch) <= 0.06f * candidatePitch)
        {
            candidateCount = candidateCount + 1;
            if (candidateCount >= 2)
            {
                heldPitch = f; // the confirming estimate, not the stored candidate
                candidatePitch = 0.0f;
                candidateCount = 0;
                forgetOctaves(); // a new note: its octave is checked afresh
            }
        }
        else
        {
            candidatePitch = f;
            candidateCount = 1;
        }
    }

    // What the octave check made of the held note in this analysis: how many octaves above the held pitch it
    // is published at.
    void notePublishedAt (int octave) noexcept
    {
        publishedOctave = octave;
        lowestOctave = lowestOctave < 0 ? octave : std::min (lowestOctave, octave);
        raisedAnalyses = octave > 0 ? raisedAnalyses + 1 : 0;
    }

    // The lowest octave above the held pitch the note has been published at; -1 before its first publication.
    int getLowestOctave() const noexcept
    {
        return lowestOctave;
    }

    // The held note at the octave it was last published at; 0 while nothing is held.
    float getPublishedPitch() const noexcept
    {
        return heldPitch > 0.0f ? std::ldexp (heldPitch, publishedOctave) : 0.0f;
    }

    float getHeldPitch() const noexcept
    {
        return heldPitch;
    }
    float getCandidatePitch() const noexcept
    {
        return candidatePitch;
    }
    std::int32_t getCandidateCount() const noexcept
    {
        return candidateCount;
    }

private:
    // Without a view of the frame: the held note always sounds, and any estimate may move a note not yet sure.
    struct NothingHeard
    {
        bool stillSounds (float, float) const noexcept
        {
            return true;
        }
        bool ringsUnder (float, float) const noexcept
        {
            return true;
        }
        bool outweighs (float, float) const noexcept
        {
            return true;
        }
        bool isItsPartial (float, float) const noexcept
        {
            return false;
        }
    };

    float heldPitch = 0.0f;
    float candidatePitch = 0.0f;
    std::int32_t candidateCount = 0;
    // The octave check's memory of the held note: the lowest octave above the held pitch it was published at
    // (-1 before its first publication), the octave of its last publication, and for how many analyses in a
    // row that has been above the held pitch.
    int lowestOctave = -1;
    int publishedOctave = 0;
    int raisedAnalyses = 0;
    int heldAnalyses = 0;   // estimates that agreed with the held pitch since it was taken up
    int silentAnalyses = 0; // estimates elsewhere in a row since the sure held note last sounded

    static constexpr float highestFoldedPartial = 8.0f;   // the octave check's highest octave, 8 f0
    static constexpr float clearPeriodConfidence = 0.85f; // 1 - YIN's absolute threshold
    static constexpr int analysesBeforeRaisedIsHeld = 22; // a quarter of a second of 11.6 ms hops
    static constexpr int analysesOfASureNote = 22;
    static constexpr int analysesOfAStoppedNote = 9; // a tenth of a second

    // A note taken up afresh: its octave is checked, and its partials trusted, anew.
    void forgetOctaves() noexcept
    {
        lowestOctave = -1;
        publishedOctave = 0;
        raisedAnalyses = 0;
        heldAnalyses = 0;
        silentAnalyses = 0;
    }
};
} // namespace feedback::dsp
