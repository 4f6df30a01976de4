// A note the player lets die, not muted, sinks into the DI's floor of hiss and hum rather than into silence:
// its feedback must end once the note has gone, and not while it still stands clear of the floor.
#include "NoteLevels.h"
#include "PipelineRun.h"
#include "signals/RealisticSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace
{
using feedback::dsp::FeedbackState;
using feedback::plugin::factoryPrograms;
using namespace feedback::signals;
using namespace feedback::testing;

constexpr double noteStartSeconds = 2.5; // after the floor alone, as between songs

// A note's own samples, and where they start in the phrase.
struct PlacedNote
{
    std::vector<float> samples;
    double startSeconds = 0.0;
};

struct FeedbackEnd
{
    double clearOfFloor = 0.0; // when the note alone fell to 10 dB over the floor
    double atFloor = 0.0;      // when it fell to the floor's level
    double decay = 0.0;
    std::optional<double> idle;
};

// The note fed back, and its feedback ended as a note left to ring should: not while the note still stood 10 dB
// over the floor, within a second of its reaching the floor, and from there only fading with the release, the
// floor never lifting it again.
std::optional<FeedbackEnd> judgeFeedbackEnd (const PipelineRun& run, const PlacedNote& note, double floorRmsDb,
                                             const feedback::dsp::BlockParameters& parameters)
{
    FeedbackEnd end;
    end.clearOfFloor = secondsWhenNoteFallsTo (note.samples, note.startSeconds, floorRmsDb, 10.0, run.sampleRate);
    end.atFloor = secondsWhenNoteFallsTo (note.samples, note.startSeconds, floorRmsDb, 0.0, run.sampleRate);

    // A block that ends where the note starts still holds what came before it (the last clip's feedback).
    const auto sustain = run.firstTimeIn (FeedbackState::Sustain, note.startSeconds + 0.5 / run.sampleRate);
    if (!sustain || *sustain >= end.clearOfFloor)
    {
        ADD_FAILURE() << "the note never fed back before it neared the floor";
        return std::nullopt;
    }
    const auto decay = run.firstTimeIn (FeedbackState::Decay, *sustain);
    if (!decay)
    {
        ADD_FAILURE() << "the feedback never ended";
        return std::nullopt;
    }
    end.decay = *decay;
    EXPECT_GT (end.decay, end.clearOfFloor) << "ended while the note still stood 10 dB above the floor";
    EXPECT_LT (end.decay, end.atFloor + 1.0) << "the note reached the floor's level at " << end.atFloor << " s";

    for (const auto& block : run.blocks)
    {
        if (block.endSeconds > end.decay && block.snapshot.state != FeedbackState::Decay
            && block.snapshot.state != FeedbackState::Idle)
        {
            ADD_FAILURE() << "back to " << static_cast<int> (block.snapshot.state) << " at " << block.endSeconds
                          << " s";
            break;
        }
    }
    const double fadedSeconds = run.blocks.back().endSeconds - end.decay;
    const double expectedLevel = parameters.feedbackAmount * std::exp (-fadedSeconds / parameters.releaseSeconds);
    EXPECT_LE (run.blocks.back().snapshot.level, std::max (expectedLevel * 1.05, 0.005));

    end.idle = run.firstTimeIn (FeedbackState::Idle, end.decay);
    return end;
}

void printFeedbackEnd (const std::string& name, double floorRmsDb, const FeedbackEnd& end)
{
    std::printf ("  %-28s floor %5.1f dB RMS; the note 10 dB over it at %5.2f s, at it at %5.2f s; Decay at %5.2f s, "
                 "Idle %s\n",
                 name.c_str(), floorRmsDb, end.clearOfFloor, end.atFloor, end.decay,
                 end.idle ? (std::to_string (*end.idle).substr (0, 5) + " s").c_str() : "after the end");
}

struct RingingCase
{
    const char* name;
    int program;
    double frequencyHz;
    double fundamentalWeight; // 1 for a full fundamental; small for a low string's weak one
    double decayDbPerSecond;
    double hissDb;
    double sampleRate;
    int blockSize;
    double noteStart = noteStartSeconds;
    double swellSeconds = 0.0; // the volume knob brought up from zero over this time, as in a volume swell
};

std::ostream& operator<< (std::ostream& out, const RingingCase& c)
{
    return out << c.name;
}

class NoteLeftToRing : public ::testing::TestWithParam<RingingCase>
{
};

TEST_P (NoteLeftToRing, FeedbackEndsOnceTheNoteHasSunkIntoTheFloor)
{
    const auto& c = GetParam();
    const double seconds = 22.0;

    StringNoteSettings settings;
    settings.sampleRate = c.sampleRate;
    settings.seconds = seconds - c.noteStart;
    settings.decaySeconds = 60.0 / c.decayDbPerSecond;
    settings.fundamentalWeight = c.fundamentalWeight;
    settings.peak = 0.4f;
    const auto note = makeBendingString (
        c.frequencyHz, [] (double) { return 0.0; }, settings);

    FloorSettings floorSettings;
    floorSettings.hissDb = c.hissDb;
    const auto floor = makeNoiseFloor (static_cast<int> (seconds * c.sampleRate), c.sampleRate, floorSettings);
    const double floorRmsDb = rmsDb (floor, 0, floor.size());

    DiPhrase phrase (c.sampleRate, seconds);
    phrase.add (c.noteStart, note).add (c.noteStart, makePickNoise (c.sampleRate, 0.4f)).addFloor (floorSettings);

    const auto parameters = parametersOf (factoryPrograms[c.program]);
    const auto run = runPipeline (phrase.signal(), c.sampleRate, c.blockSize, parameters);
    const auto end = judgeFeedbackEnd (run, { note, c.noteStart }, floorRmsDb, parameters);
    ASSERT_TRUE (end.has_value());
    ASSERT_LT (end->atFloor, seconds - 8.0) << "the note must have sunk well before the end";
    printFeedbackEnd (c.name, floorRmsDb, *end);
}

INSTANTIATE_TEST_SUITE_P (
    RealFloors, NoteLeftToRing,
    ::testing::Values (RingingCase{ "NaturalA3Hiss62Decay6", 0, 220.0, 1.0, 6.0, -62.0, 48000.0, 256 },
                       RingingCase{ "NaturalA3Hiss58Decay8", 0, 220.0, 1.0, 8.0, -58.0, 48000.0, 64 },
                       RingingCase{ "NaturalA3Hiss58Decay5", 0, 220.0, 1.0, 5.0, -58.0, 44100.0, 512 },
                       RingingCase{ "ClassicRockD3Hiss60", 1, 146.83, 1.0, 6.0, -60.0, 48000.0, 128 },
                       RingingCase{ "OctaveSquealG3Hiss60", 2, 196.0, 1.0, 6.0, -60.0, 48000.0, 128 },
                       RingingCase{ "HarmonicChaosB3Hiss60", 3, 246.94, 1.0, 6.0, -60.0, 48000.0, 128 },
                       RingingCase{ "AmbientDroneA3Hiss60", 4, 220.0, 1.0, 6.0, -60.0, 48000.0, 128 },
                       RingingCase{ "NaturalWeakE2Hiss60", 0, 82.41, 0.15, 6.0, -60.0, 48000.0, 256 },
                       RingingCase{ "NaturalA3Hiss60At96k", 0, 220.0, 1.0, 6.0, -60.0, 96000.0, 256 },
                       RingingCase{ "NaturalA3Hiss60At192k", 0, 220.0, 1.0, 6.0, -60.0, 192000.0, 1024 },
                       // Plucked a third of a second after the plug-in started: the floor heard until then is enough.
                       RingingCase{ "PluckedRightAfterTheStart", 0, 220.0, 1.0, 6.0, -60.0, 48000.0, 128, 0.3 },
                       // Seconds under the gate while it swells in: not learnt as floor.
                       RingingCase{ "VolumeSwell", 4, 220.0, 1.0, 5.0, -60.0, 48000.0, 256, 2.5, 3.0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace

namespace
{
struct FloorCase
{
    const char* name;
    double hissDb;
    double humDb; // below -200: no hum
    int program;
    double sampleRate;
};

std::ostream& operator<< (std::ostream& out, const FloorCase& c)
{
    return out << c.name;
}

class FloorAlone : public ::testing::TestWithParam<FloorCase>
{
};

// Hiss and hum with nothing played are no note, however steady the hum.
TEST_P (FloorAlone, NeverStartsFeedback)
{
    const auto& c = GetParam();
    FloorSettings settings;
    settings.hissDb = c.hissDb;
    settings.humDb = c.humDb;
    const auto floor = makeNoiseFloor (static_cast<int> (20.0 * c.sampleRate), c.sampleRate, settings);
    const auto run = runPipeline (floor, c.sampleRate, 256, parametersOf (factoryPrograms[c.program]));

    for (const auto& block : run.blocks)
    {
        ASSERT_LT (static_cast<int> (block.snapshot.state), static_cast<int> (FeedbackState::Armed))
            << "at " << block.endSeconds << " s";
        ASSERT_EQ (block.snapshot.level, 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (Floors, FloorAlone,
                          ::testing::Values (FloorCase{ "Hiss75", -75.0, -300.0, 0, 48000.0 },
                                             FloorCase{ "Hiss50", -50.0, -300.0, 3, 48000.0 },
                                             FloorCase{ "Hiss75Hum50", -75.0, -50.0, 3, 48000.0 },
                                             FloorCase{ "Hiss60Hum60", -60.0, -60.0, 2, 44100.0 },
                                             FloorCase{ "Hiss50Hum56", -50.0, -56.0, 1, 96000.0 },
                                             FloorCase{ "Hiss65Hum66At192k", -65.0, -66.0, 0, 192000.0 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Over a quiet DI, or into digital silence, nothing new happens: a note left to ring feeds back until it is well
// below the fixed dropout floor, as it always has, also when the floor only starts with the note (a clip).
TEST (NoteLeftToRingOnAQuietDi, FeedsBackUntilTheFixedDropoutFloor)
{
    constexpr double sampleRate = 48000.0;
    constexpr double seconds = 20.0;
    StringNoteSettings settings;
    settings.sampleRate = sampleRate;
    settings.seconds = seconds - noteStartSeconds;
    settings.decaySeconds = 10.0;
    const auto note = makeBendingString (
        220.0, [] (double) { return 0.0; }, settings);

    FloorSettings quiet;
    quiet.hissDb = -90.0;
    quiet.humDb = -96.0;
    const auto quietFloor = makeNoiseFloor (static_cast<int> (settings.seconds * sampleRate), sampleRate, quiet);

    enum class Under
    {
        quietFloorThroughout,
        quietFloorFromTheNote,
        digitalSilence
    };
    for (const auto under : { Under::quietFloorThroughout, Under::quietFloorFromTheNote, Under::digitalSilence })
    {
        DiPhrase phrase (sampleRate, seconds);
        phrase.add (noteStartSeconds, note);
        if (under == Under::quietFloorThroughout)
            phrase.addFloor (quiet);
        else if (under == Under::quietFloorFromTheNote)
            phrase.add (noteStartSeconds, quietFloor);

        const auto parameters = naturalSustainParameters();
        const auto run = runPipeline (phrase.signal(), sampleRate, 256, parameters);
        const auto decay = run.firstTimeIn (FeedbackState::Decay, noteStartSeconds);
        ASSERT_TRUE (decay.has_value()) << static_cast<int> (under);

        // The note's own level when the feedback ended, against the fixed floor of -60 to -72 dB by sensitivity.
        const auto window = static_cast<std::size_t> (0.05 * sampleRate);
        const auto at = static_cast<std::size_t> ((*decay - noteStartSeconds - 0.3) * sampleRate) - window;
        const double fixedDropoutDb = -60.0 - 12.0 * parameters.sensitivity;
        EXPECT_LT (rmsDb (note, at, window), fixedDropoutDb) << static_cast<int> (under);
    }
}
} // namespace

namespace
{
// How an edited DI clip meets its note, after the host's digital silence.
enum class ClipStart
{
    PickInto,   // the clip starts pickOffsetMs before the note's pick
    SecondClip, // a first clip ends mid-note, 200 ms of digital silence, then a clip starting on its pick
    CutMidNote, // the clip starts a second into a ringing note, with no pick of its own
};

struct ClipCase
{
    std::string name;
    ClipStart start;
    double pickOffsetMs;
    double hissDb;
    double sampleRate;
};

std::ostream& operator<< (std::ostream& out, const ClipCase& c)
{
    return out << c.name;
}

constexpr double clipStartSeconds = 1.0; // digital silence before the clip
constexpr double clipSeconds = 24.0;

std::vector<float> ringingNote (double sampleRate, double seconds, double frequencyHz = 220.0)
{
    StringNoteSettings settings;
    settings.sampleRate = sampleRate;
    settings.seconds = seconds;
    settings.decaySeconds = 10.0; // 6 dB/s
    settings.peak = 0.4f;
    return makeBendingString (
        frequencyHz, [] (double) { return 0.0; }, settings);
}

// Digital silence, then a clip of its own floor (hiss and 50 Hz hum) with the note in it; the clip runs to the
// end of the phrase.
PlacedNote addClip (DiPhrase& phrase, double clipStart, const std::vector<float>& note, double noteOffsetSeconds,
                    const FloorSettings& floorSettings, double phraseSeconds)
{
    const double rate = phrase.getSampleRate();
    const auto clipLength = static_cast<int> ((phraseSeconds - clipStart) * rate);
    phrase.add (clipStart, makeNoiseFloor (clipLength, rate, floorSettings));
    phrase.add (clipStart + noteOffsetSeconds, note);
    return { note, clipStart + noteOffsetSeconds };
}

class ClipStartingOnItsNote : public ::testing::TestWithParam<ClipCase>
{
};

// Whatever arrives first, floor or note, a note left to ring into the clip's floor ends its feedback as it does
// after a floor heard first: not while it stands 10 dB over the floor, within a second of reaching it, never
// rising again, and Idle once the release has run.
TEST_P (ClipStartingOnItsNote, FeedbackEndsOnceTheNoteHasSunkIntoTheClipsFloor)
{
    const auto& c = GetParam();
    const double rate = c.sampleRate;
    const double seconds = clipStartSeconds + clipSeconds;

    FloorSettings floorSettings;
    floorSettings.hissDb = c.hissDb;
    floorSettings.humDb = c.hissDb - 6.0;
    const auto floor = makeNoiseFloor (static_cast<int> (clipSeconds * rate), rate, floorSettings);
    const double floorRmsDb = rmsDb (floor, 0, floor.size());

    DiPhrase phrase (rate, seconds);
    PlacedNote judged;
    switch (c.start)
    {
        case ClipStart::PickInto:
        {
            const double pick = c.pickOffsetMs / 1000.0;
            judged = addClip (phrase, clipStartSeconds, ringingNote (rate, clipSeconds - pick), pick, floorSettings,
                              seconds);
            phrase.add (judged.startSeconds, makePickNoise (rate, 0.4f));
            break;
        }
        case ClipStart::SecondClip:
        {
            // The first clip: a note picked on its first sample, cut after three seconds, still ringing.
            const double firstClipSeconds = 3.0;
            auto first = makeNoiseFloor (static_cast<int> (firstClipSeconds * rate), rate, floorSettings);
            const auto firstNote = ringingNote (rate, firstClipSeconds, 196.0);
            for (std::size_t n = 0; n < first.size(); ++n)
                first[n] += firstNote[n];
            phrase.add (clipStartSeconds, first).add (clipStartSeconds, makePickNoise (rate, 0.4f));

            const double secondClip = clipStartSeconds + firstClipSeconds + 0.2;
            judged =
                addClip (phrase, secondClip, ringingNote (rate, seconds - secondClip), 0.0, floorSettings, seconds);
            phrase.add (secondClip, makePickNoise (rate, 0.4f, 9));
            break;
        }
        case ClipStart::CutMidNote:
        {
            const double cut = 1.0;
            auto note = ringingNote (rate, clipSeconds + cut);
            note.erase (note.begin(), note.begin() + static_cast<std::ptrdiff_t> (cut * rate));
            judged = addClip (phrase, clipStartSeconds, note, 0.0, floorSettings, seconds);
            break;
        }
    }

    const auto parameters = naturalSustainParameters();
    const auto run = runPipeline (phrase.signal(), rate, 256, parameters);

    const auto end = judgeFeedbackEnd (run, judged, floorRmsDb, parameters);
    ASSERT_TRUE (end.has_value());
    ASSERT_LT (end->atFloor + 1.0 + 10.0, seconds) << "the release must have time to run";

    // Idle once the release has taken the level from the amount down to the machine's 0.005.
    const double releaseSeconds = parameters.releaseSeconds * std::log (parameters.feedbackAmount / 0.005);
    ASSERT_TRUE (end->idle.has_value()) << "never Idle";
    EXPECT_LT (*end->idle, end->decay + releaseSeconds + 0.1);
    printFeedbackEnd (c.name, floorRmsDb, *end);
}

std::vector<ClipCase> clipCases()
{
    struct Start
    {
        const char* name;
        ClipStart start;
        double pickOffsetMs;
    };
    const Start starts[] = {
        { "PickAt0ms", ClipStart::PickInto, 0.0 },    { "PickAt1ms", ClipStart::PickInto, 1.0 },
        { "PickAt5ms", ClipStart::PickInto, 5.0 },    { "PickAt20ms", ClipStart::PickInto, 20.0 },
        { "SecondClip", ClipStart::SecondClip, 0.0 }, { "CutMidNote", ClipStart::CutMidNote, 0.0 }
    };
    std::vector<ClipCase> cases;
    for (const auto& start : starts)
        for (const double hissDb : { -75.0, -60.0, -50.0 })
            for (const double rate : { 44100.0, 96000.0 })
                cases.push_back ({ std::string (start.name) + "Hiss" + std::to_string (static_cast<int> (-hissDb))
                                       + "At" + std::to_string (static_cast<int> (rate / 100.0)),
                                   start.start, start.pickOffsetMs, hissDb, rate });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (AfterDigitalSilence, ClipStartingOnItsNote, ::testing::ValuesIn (clipCases()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace

namespace
{
struct HeldCase
{
    std::string name;
    double frequencyHz;
    double fundamentalWeight;
    double hissDb;
    double sampleRate;
};

std::ostream& operator<< (std::ostream& out, const HeldCase& c)
{
    return out << c.name;
}

class HeldNoteStartingAClip : public ::testing::TestWithParam<HeldCase>
{
};

// A clip that starts on a held note (with vibrato, fading 2 dB/s: some 20 dB over the run, yet far over the
// floor): its own sustain is never taken for the floor, however settled it looks, since its pitch is heard,
// so the feedback holds for as long as the note does.
TEST_P (HeldNoteStartingAClip, SustainsOverTheClipsFloor)
{
    const auto& c = GetParam();
    const double seconds = 12.0;
    StringNoteSettings settings;
    settings.sampleRate = c.sampleRate;
    settings.seconds = clipSeconds;
    settings.decaySeconds = 30.0;
    settings.fundamentalWeight = c.fundamentalWeight;
    const auto note = makeBendingString (c.frequencyHz, vibrato(), settings);

    FloorSettings floorSettings;
    floorSettings.hissDb = c.hissDb;
    floorSettings.humDb = c.hissDb - 6.0;
    DiPhrase phrase (c.sampleRate, seconds);
    addClip (phrase, clipStartSeconds, note, 0.0, floorSettings, seconds);
    phrase.add (clipStartSeconds, makePickNoise (c.sampleRate, 0.4f));

    const auto run = runPipeline (phrase.signal(), c.sampleRate, 256);
    const auto sustain = run.firstTimeIn (FeedbackState::Sustain, clipStartSeconds);
    ASSERT_TRUE (sustain.has_value());
    for (const auto& block : run.blocks)
    {
        if (block.endSeconds > *sustain)
        {
            ASSERT_EQ (block.snapshot.state, FeedbackState::Sustain) << "at " << block.endSeconds << " s";
        }
    }
}

std::vector<HeldCase> heldCases()
{
    std::vector<HeldCase> cases;
    for (const double hissDb : { -75.0, -60.0, -50.0 })
        for (const double rate : { 44100.0, 96000.0 })
        {
            const auto suffix = "Hiss" + std::to_string (static_cast<int> (-hissDb)) + "At"
                                + std::to_string (static_cast<int> (rate / 100.0));
            cases.push_back ({ "A3" + suffix, 220.0, 1.0, hissDb, rate });
            cases.push_back ({ "WeakE2" + suffix, 82.41, 0.15, hissDb, rate });
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P (AfterDigitalSilence, HeldNoteStartingAClip, ::testing::ValuesIn (heldCases()),
                          [] (const auto& testInfo) { return testInfo.param.name; });

// A held note's tail dying away under the gate, slowly, over a quiet floor heard first: the tail is never
// learnt as floor (which would end the feedback long before the note reaches the floor).
TEST (NoteLeftToRingOverAHeardFloor, ATailUnderTheGateIsNeverLearntAsFloor)
{
    constexpr double rate = 48000.0, seconds = 26.0;
    StringNoteSettings settings;
    settings.sampleRate = rate;
    settings.seconds = seconds - noteStartSeconds;
    settings.decaySeconds = 20.0; // 3 dB/s: seconds under the gate before it reaches the floor
    const auto note = makeBendingString (
        220.0, [] (double) { return 0.0; }, settings);

    FloorSettings floorSettings; // a quiet DI with hardly any hum: far under the gate
    floorSettings.hissDb = -72.0;
    floorSettings.humDb = -90.0;
    DiPhrase phrase (rate, seconds);
    phrase.add (noteStartSeconds, note).add (noteStartSeconds, makePickNoise (rate, 0.4f)).addFloor (floorSettings);

    const auto floor = makeNoiseFloor (static_cast<int> (seconds * rate), rate, floorSettings);
    const double floorRmsDb = rmsDb (floor, 0, floor.size());
    const auto run = runPipeline (phrase.signal(), rate, 256);
    const auto end = judgeFeedbackEnd (run, { note, noteStartSeconds }, floorRmsDb, naturalSustainParameters());
    ASSERT_TRUE (end.has_value());
    printFeedbackEnd ("SlowTailOverHiss72", floorRmsDb, *end);
}
} // namespace
