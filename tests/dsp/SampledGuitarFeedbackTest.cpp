// Feedback on sampled guitars as a DAW plays them: a note picked over a floor heard first, a clip that starts
// on its pick after the host's digital silence, and such a clip after a louder one. The feedback holds while
// the note stands clear of the DI's floor, ends soon after the note has sunk into it, and stays tuned to the
// played note while the string rings, however weak its fundamental becomes. A clip starts on any sample, so
// the picks fall on and off the block and analysis grids.
#include "NoteLevels.h"
#include "PipelineRun.h"
#include "signals/RealisticSignals.h"
#include "signals/SampledGuitar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{
using feedback::dsp::FeedbackState;
using namespace feedback::signals;
using namespace feedback::testing;

constexpr double heldSeconds = 12.0; // long enough for a low string's fundamental to fade under its partials

// The DI's own floor: hiss and mains hum, as a clip carries it.
FloorSettings diFloor()
{
    FloorSettings settings;
    settings.hissDb = -66.0;
    settings.humDb = -66.0;
    return settings;
}

double centsBetween (double hz, double referenceHz)
{
    return 1200.0 * std::log2 (hz / referenceHz);
}

// When the note alone, after its loudest, last reaches the level: its 50 ms windows peak under it from then on.
double secondsWhenPeakFallsUnder (const std::vector<float>& note, double startSeconds, float level, double sampleRate)
{
    const auto window = static_cast<std::size_t> (0.05 * sampleRate);
    const auto peakOf = [&note, window] (std::size_t from)
    {
        float peak = 0.0f;
        for (std::size_t n = from; n < from + window; ++n)
            peak = std::max (peak, std::abs (note[n]));
        return peak;
    };
    std::size_t loudest = 0;
    for (std::size_t from = 0; from + window <= note.size(); from += window)
        if (peakOf (from) > peakOf (loudest))
            loudest = from;
    // The last sample at the level before the first window wholly under it.
    for (std::size_t from = loudest; from + window <= note.size(); from += window)
        if (peakOf (from) < level)
        {
            auto last = from;
            while (last > loudest && std::abs (note[last]) < level)
                --last;
            return startSeconds + static_cast<double> (last) / sampleRate;
        }
    return 1.0e9;
}

// One note of a sampled guitar from its pick on, scaled to the given peak; the release after heldSeconds
// takes it into the floor.
std::vector<float> sampledNote (int program, int midiNote, double sampleRate, double peakDb, std::string& error)
{
    auto rendered = renderHeldNotes (program, { midiNote }, sampleRate, heldSeconds, 0.3);
    error = rendered.error;
    if (!error.empty())
        return {};
    std::vector<float> note (rendered.samples.begin() + static_cast<std::ptrdiff_t> (rendered.notes[0].onSample),
                             rendered.samples.end());
    float peak = 0.0f;
    for (const float x : note)
        peak = std::max (peak, std::abs (x));
    const float gain = decibelsToAmplitude (peakDb) / peak;
    for (auto& x : note)
        x *= gain;
    return note;
}

enum class Start
{
    AfterHeardFloor,    // the floor alone for 2.5 s, then the pick
    ClipOnPick,         // a second of digital silence, then a clip of floor and note that starts on the pick
    ClipAfterLouderClip // a louder note's clip, 0.2 s of digital silence, then a clip that starts on the pick
};

struct SampledCase
{
    std::string name;
    int program;
    int midiNote;
    double peakDb;
    double pickOffsetMs; // after a whole second of the take, on the blocks' and the floor segments' grid
    Start start;
    double sampleRate;
    int blockSize;
};

std::ostream& operator<< (std::ostream& out, const SampledCase& c)
{
    return out << c.name;
}

struct Take
{
    std::vector<float> signal;
    double pickSeconds = 0.0;
};

// The take a case describes, the note placed at its pick.
Take makeTake (const SampledCase& c, const std::vector<float>& note, const std::vector<float>& louderNote)
{
    const double rate = c.sampleRate;
    const double noteStart = c.start == Start::AfterHeardFloor ? 2.5 : c.start == Start::ClipOnPick ? 1.0 : 4.0;
    const double seconds = noteStart + static_cast<double> (note.size()) / rate + 1.0;
    DiPhrase phrase (rate, seconds);
    const double pick = noteStart + c.pickOffsetMs / 1000.0;

    if (c.start == Start::AfterHeardFloor)
    {
        phrase.addFloor (diFloor());
    }
    else
    {
        if (c.start == Start::ClipAfterLouderClip)
        {
            // The first clip is cut after three seconds with its note still ringing.
            const double firstClip = 0.8, firstClipSeconds = 3.0;
            auto first = makeNoiseFloor (static_cast<int> (firstClipSeconds * rate), rate, diFloor());
            for (std::size_t n = 0; n < first.size() && n < louderNote.size(); ++n)
                first[n] += louderNote[n];
            phrase.add (firstClip, first);
        }
        phrase.add (pick, makeNoiseFloor (static_cast<int> ((seconds - pick) * rate), rate, diFloor()));
    }
    phrase.add (pick, note);
    return { phrase.signal(), pick };
}

class SampledGuitarFeedback : public testing::TestWithParam<SampledCase>
{
};

TEST_P (SampledGuitarFeedback, HoldsWhileTheNoteStandsClearAndStaysOnItsPitch)
{
    const auto& c = GetParam();
    std::string error;
    const auto note = sampledNote (c.program, c.midiNote, c.sampleRate, c.peakDb, error);
    ASSERT_TRUE (error.empty()) << error;
    std::vector<float> louderNote;
    if (c.start == Start::ClipAfterLouderClip)
    {
        louderNote = sampledNote (c.program, c.midiNote + 5, c.sampleRate, -3.0, error);
        ASSERT_TRUE (error.empty()) << error;
    }

    const auto take = makeTake (c, note, louderNote);
    const auto floor = makeNoiseFloor (static_cast<int> (10.0 * c.sampleRate), c.sampleRate, diFloor());
    const double floorRmsDb = rmsDb (floor, 0, floor.size());
    // The player's gate ends a note that peaks under half its threshold, however far over the floor it stands;
    // its envelope reads a fast-fading note's peaks a little low, so a note within 3 dB of that is not clear.
    const auto parameters = naturalSustainParameters();
    const float gateCloses = 1.4125375f * std::max (0.5f * parameters.gateThreshold, 0.002f);
    const double clearOfFloor =
        std::min (secondsWhenNoteFallsTo (note, take.pickSeconds, floorRmsDb, 10.0, c.sampleRate),
                  secondsWhenPeakFallsUnder (note, take.pickSeconds, gateCloses, c.sampleRate));
    const double atFloor = secondsWhenNoteFallsTo (note, take.pickSeconds, floorRmsDb, 0.0, c.sampleRate);
    ASSERT_LT (atFloor + 1.0, static_cast<double> (take.signal.size()) / c.sampleRate) << "the take ends too soon";

    const auto run = runPipeline (take.signal, c.sampleRate, c.blockSize, parameters);
    const auto sustain = run.firstTimeIn (FeedbackState::Sustain, take.pickSeconds);
    // A note picked softly, or dying fast, can stay under the gate (-40 dB) and never feed back; one picked
    // harder that rings clear of the floor for two seconds must.
    if (c.peakDb >= -20.0 && clearOfFloor - take.pickSeconds >= 2.0)
    {
        ASSERT_TRUE (sustain.has_value() && *sustain < clearOfFloor) << "never fed back while clear of the floor";
    }
    if (!sustain || *sustain >= clearOfFloor)
        return;

    const auto decay = run.firstTimeIn (FeedbackState::Decay, *sustain);
    ASSERT_TRUE (decay.has_value()) << "the feedback never ended";
    EXPECT_GT (*decay, clearOfFloor) << "ended while the note still stood 10 dB over the floor and over the gate";
    EXPECT_LT (*decay, atFloor + 1.0) << "the note reached the floor's level at " << atFloor << " s";

    // While the note rings clear of the floor: the published pitch and the feedback's tuning are the played note.
    int sustainBlocks = 0, pitchRight = 0, lockRight = 0;
    const double noteHz = midiNoteFrequency (c.midiNote);
    for (const auto& block : run.blocks)
    {
        if (block.endSeconds < *sustain || block.endSeconds >= std::min (clearOfFloor, *decay))
            continue;
        ++sustainBlocks;
        const auto& s = block.snapshot;
        pitchRight += s.pitch.present && std::abs (centsBetween (s.pitch.hz, noteHz)) < 50.0 ? 1 : 0;
        lockRight += s.lockedPitch.present && std::abs (centsBetween (s.lockedPitch.hz, noteHz)) < 50.0 ? 1 : 0;
    }
    ASSERT_GT (sustainBlocks, 0);
    const double pitchShare = static_cast<double> (pitchRight) / sustainBlocks;
    const double lockShare = static_cast<double> (lockRight) / sustainBlocks;
    EXPECT_GE (pitchShare, 0.95) << "blocks publishing the played note";
    EXPECT_GE (lockShare, 0.95) << "blocks whose feedback is tuned to the played note";
    std::printf ("  pick %.4f s, Sustain %.2f s, clear of the floor and the gate until %.2f s, at the floor %.2f s, "
                 "Decay %.2f s; "
                 "pitch right %.1f %%, lock right %.1f %%\n",
                 take.pickSeconds, *sustain, clearOfFloor, atFloor, *decay, 100.0 * pitchShare, 100.0 * lockShare);
}

// Every guitar, low strings to high, three peaks, picked on and off the grids, after a heard floor and as a clip.
// The soft clips picked off the grid follow a louder clip, so that a clip is judged by its own note alone.
std::vector<SampledCase> sampledCases()
{
    const double rates[] = { 48000.0, 44100.0, 96000.0 };
    const int blockSizes[] = { 256, 64, 1024, 128, 512 };

    std::mt19937 random (20261214);
    std::uniform_real_distribution<double> offGrid (0.05, 9.95); // within one 10 ms floor segment
    std::vector<SampledCase> cases;
    for (const auto& guitar : sampledGuitars)
        for (const int midiNote : { 40, 45, 55, 64 })
            for (const double peakDb : { -8.0, -20.0, -30.0 })
                for (const bool onGrid : { true, false })
                    for (const bool clip : { false, true })
                    {
                        const auto row = cases.size();
                        const double offset = onGrid ? 0.0 : offGrid (random);
                        const auto start = !clip                      ? Start::AfterHeardFloor
                                           : onGrid || peakDb == -8.0 ? Start::ClipOnPick
                                                                      : Start::ClipAfterLouderClip;
                        const char* startName = start == Start::AfterHeardFloor ? "AfterHeardFloor"
                                                : start == Start::ClipOnPick    ? "ClipOnPick"
                                                                                : "ClipAfterLouderClip";
                        const double rate = rates[(row / 2) % std::size (rates)];
                        const int blockSize = blockSizes[row % std::size (blockSizes)];
                        char name[160];
                        std::snprintf (name, sizeof name, "%s_%s_Midi%d_Peak%d_PickAt%dus_Rate%d_Block%d", startName,
                                       guitar.name, midiNote, static_cast<int> (-peakDb),
                                       static_cast<int> (offset * 1000.0), static_cast<int> (rate), blockSize);
                        cases.push_back ({ name, guitar.program, midiNote, peakDb, offset, start, rate, blockSize });
                    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Table, SampledGuitarFeedback, testing::ValuesIn (sampledCases()),
                          [] (const auto& testInfo) { return testInfo.param.name; });

// The state changes of a run, each with the time it was seen at.
struct StateChange
{
    FeedbackState state;
    double seconds;
};

std::vector<StateChange> stateChanges (const PipelineRun& run, double shiftSeconds)
{
    std::vector<StateChange> changes;
    auto state = FeedbackState::Idle;
    for (const auto& block : run.blocks)
        if (block.snapshot.state != state)
        {
            state = block.snapshot.state;
            changes.push_back ({ state, block.endSeconds - shiftSeconds });
        }
    return changes;
}

std::string describe (const std::vector<StateChange>& changes)
{
    std::string text;
    for (const auto& change : changes)
        text += std::to_string (static_cast<int> (change.state)) + "@" + std::to_string (change.seconds).substr (0, 6)
                + " ";
    return text;
}

struct PhaseCase
{
    std::string name;
    int program;
    int midiNote;
    double sampleRate;
    int blockSize;
};

std::ostream& operator<< (std::ostream& out, const PhaseCase& c)
{
    return out << c.name;
}

class SampledClipPhase : public testing::TestWithParam<PhaseCase>
{
};

// The same clip, landing a few samples later in the host's stream (up to one floor segment, off the block
// and analysis grids): the same states in the same order, each change within one analysis hop and one block
// of where the unshifted clip made it, the end of the note's feedback included.
TEST_P (SampledClipPhase, TheSameStatesAtTheSameTimesWhereverTheClipLands)
{
    const auto& c = GetParam();
    std::string error;
    const auto note = sampledNote (c.program, c.midiNote, c.sampleRate, -12.0, error);
    ASSERT_TRUE (error.empty()) << error;
    const SampledCase clip{ c.name, c.program, c.midiNote, -12.0, 0.0, Start::ClipOnPick, c.sampleRate, c.blockSize };
    const auto take = makeTake (clip, note, {});

    const auto unshifted = stateChanges (runPipeline (take.signal, c.sampleRate, c.blockSize), 0.0);
    ASSERT_GE (unshifted.size(), 5u) << describe (unshifted);
    const double tolerance = 0.0116 + c.blockSize / c.sampleRate;

    std::mt19937 random (static_cast<std::uint32_t> (c.midiNote * 1000 + c.blockSize));
    const auto segment = static_cast<int> (0.01 * c.sampleRate);
    std::uniform_int_distribution<int> extraSilence (1, segment);
    for (const int shift : { extraSilence (random), extraSilence (random), extraSilence (random), segment })
    {
        std::vector<float> shifted (static_cast<std::size_t> (shift), 0.0f);
        shifted.insert (shifted.end(), take.signal.begin(), take.signal.end());
        const auto changes = stateChanges (runPipeline (shifted, c.sampleRate, c.blockSize), shift / c.sampleRate);

        ASSERT_EQ (changes.size(), unshifted.size())
            << shift << " samples later: " << describe (changes) << "\n  unshifted: " << describe (unshifted);
        for (std::size_t i = 0; i < changes.size(); ++i)
        {
            EXPECT_EQ (changes[i].state, unshifted[i].state) << shift << " samples later, change " << i;
            EXPECT_NEAR (changes[i].seconds, unshifted[i].seconds, tolerance)
                << shift << " samples later, change " << i << " to " << static_cast<int> (changes[i].state);
        }
    }
}

std::vector<PhaseCase> phaseCases()
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const int blockSizes[] = { 64, 1024, 256 };
    std::vector<PhaseCase> cases;
    for (const auto& guitar : sampledGuitars)
        for (const int midiNote : { 40, 50, 59 })
        {
            const auto row = cases.size();
            const double rate = rates[row % std::size (rates)];
            const int blockSize = blockSizes[(row / std::size (rates)) % std::size (blockSizes)];
            cases.push_back ({ std::string (guitar.name) + "_Midi" + std::to_string (midiNote) + "_Rate"
                                   + std::to_string (static_cast<int> (rate)) + "_Block" + std::to_string (blockSize),
                               guitar.program, midiNote, rate, blockSize });
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Table, SampledClipPhase, testing::ValuesIn (phaseCases()),
                          [] (const auto& testInfo) { return testInfo.param.name; });
// A new note without a pick of its own while the feedback rings (a hammer-on, a slide) is a new note, not a
// partial of the old one: the feedback moves to it within a second.
enum class Legato
{
    HammerOn, // a sampled A2 joined, past the new note's own attack, to a sampled C3 of the same guitar
    Slide     // a modelled A2 string slid up a minor third in 80 ms
};

class NewNoteWithoutAPick : public testing::TestWithParam<Legato>
{
};

TEST_P (NewNoteWithoutAPick, MovesTheFeedbackToIt)
{
    constexpr double rate = 48000.0, pickSeconds = 2.5, jointSeconds = 2.0;
    const double fromHz = midiNoteFrequency (45), toHz = midiNoteFrequency (48);
    const auto joint = static_cast<std::size_t> (jointSeconds * rate);

    std::vector<float> note;
    if (GetParam() == Legato::HammerOn)
    {
        std::string error;
        note = sampledNote (sampledGuitars[3].program, 45, rate, -12.0, error);
        const auto upper = sampledNote (sampledGuitars[3].program, 48, rate, -12.0, error);
        ASSERT_TRUE (error.empty()) << error;
        const auto window = static_cast<std::size_t> (0.05 * rate);
        const auto from = static_cast<std::size_t> (0.5 * rate); // past the C3's attack
        const auto gain = static_cast<float> (
            std::pow (10.0, (rmsDb (note, joint - window, window) - rmsDb (upper, from, window)) / 20.0));
        const auto fade = static_cast<std::size_t> (0.005 * rate);
        note.resize (joint + fade);
        for (std::size_t n = 0; n < fade; ++n)
            note[joint + n] *= 1.0f - static_cast<float> (n) / static_cast<float> (fade);
        for (std::size_t n = 0; from + n < upper.size(); ++n)
        {
            const float rise = n < fade ? static_cast<float> (n) / static_cast<float> (fade) : 1.0f;
            const float sample = gain * upper[from + n] * rise;
            if (joint + n < note.size())
                note[joint + n] += sample;
            else
                note.push_back (sample);
        }
    }
    else
    {
        StringNoteSettings settings;
        settings.sampleRate = rate;
        settings.seconds = 10.0;
        settings.decaySeconds = 20.0;
        settings.peak = 0.25f;
        note = makeBendingString (
            fromHz, [] (double t) { return 300.0 * std::clamp ((t - jointSeconds) / 0.08, 0.0, 1.0); }, settings);
    }

    DiPhrase phrase (rate, pickSeconds + 8.0);
    phrase.addFloor (diFloor()).add (pickSeconds, note);
    const auto run = runPipeline (phrase.signal(), rate, 256);

    const auto lockAt = [&run] (double seconds)
    {
        for (const auto& block : run.blocks)
            if (block.endSeconds >= seconds)
                return block.snapshot;
        return run.blocks.back().snapshot;
    };
    const auto before = lockAt (pickSeconds + jointSeconds - 0.05);
    ASSERT_EQ (before.state, FeedbackState::Sustain);
    ASSERT_TRUE (before.lockedPitch.present);
    EXPECT_LT (std::abs (centsBetween (before.lockedPitch.hz, fromHz)), 50.0) << before.lockedPitch.hz;

    const auto after = lockAt (pickSeconds + jointSeconds + 1.0);
    EXPECT_TRUE (after.state == FeedbackState::Rising || after.state == FeedbackState::Sustain)
        << static_cast<int> (after.state);
    ASSERT_TRUE (after.lockedPitch.present);
    EXPECT_LT (std::abs (centsBetween (after.lockedPitch.hz, toHz)), 50.0) << after.lockedPitch.hz;
}

INSTANTIATE_TEST_SUITE_P (Legato, NewNoteWithoutAPick, testing::Values (Legato::HammerOn, Legato::Slide),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param == Legato::HammerOn ? "HammerOn" : "Slide"); });
} // namespace
