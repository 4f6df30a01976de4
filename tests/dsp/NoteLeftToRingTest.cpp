// A note the player lets die, not muted, sinks into the DI's floor of hiss and hum rather than into silence:
// its feedback must end once the note has gone, and not while it still stands clear of the floor.
#include "PipelineRun.h"
#include "signals/RealisticSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using feedback::dsp::FeedbackState;
using feedback::plugin::factoryPrograms;
using namespace feedback::signals;
using namespace feedback::testing;

constexpr double noteStartSeconds = 2.5; // after the floor alone, as between songs

double rmsDb (const std::vector<float>& signal, std::size_t from, std::size_t length)
{
    double sum = 0.0;
    for (std::size_t n = from; n < from + length; ++n)
        sum += static_cast<double> (signal[n]) * signal[n];
    return 10.0 * std::log10 (sum / static_cast<double> (length) + 1e-30);
}

// When the note alone, measured in 50 ms windows, first falls to the floor's level plus marginDb after its
// loudest moment.
double secondsWhenNoteFallsTo (const std::vector<float>& note, double startSeconds, double floorRmsDb, double marginDb,
                               double sampleRate)
{
    const auto window = static_cast<std::size_t> (0.05 * sampleRate);
    std::size_t loudest = 0;
    for (std::size_t from = 0; from + window <= note.size(); from += window)
        if (rmsDb (note, from, window) > rmsDb (note, loudest, window))
            loudest = from;
    for (std::size_t from = loudest; from + window <= note.size(); from += window)
        if (rmsDb (note, from, window) <= floorRmsDb + marginDb)
            return startSeconds + static_cast<double> (from + window) / sampleRate;
    return 1.0e9;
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

    const auto run =
        runPipeline (phrase.signal(), c.sampleRate, c.blockSize, parametersOf (factoryPrograms[c.program]));

    const double clearOfFloor = secondsWhenNoteFallsTo (note, c.noteStart, floorRmsDb, 10.0, c.sampleRate);
    const double atFloor = secondsWhenNoteFallsTo (note, c.noteStart, floorRmsDb, 0.0, c.sampleRate);
    ASSERT_LT (atFloor, seconds - 8.0) << "the note must have sunk well before the end";

    const auto sustain = run.firstTimeIn (FeedbackState::Sustain, c.noteStart);
    ASSERT_TRUE (sustain.has_value()) << "the held note never fed back";
    ASSERT_LT (*sustain, clearOfFloor);

    const auto decay = run.firstTimeIn (FeedbackState::Decay, *sustain);
    ASSERT_TRUE (decay.has_value()) << "the feedback never ended";
    EXPECT_GT (*decay, clearOfFloor) << "ended while the note still stood 10 dB above the floor";
    EXPECT_LT (*decay, atFloor + 1.0) << "the note reached the floor's level at " << atFloor << " s";

    // From there the feedback only fades, with the program's release: the hiss never lifts it again.
    const auto parameters = parametersOf (factoryPrograms[c.program]);
    for (const auto& block : run.blocks)
    {
        if (block.endSeconds > *decay)
        {
            ASSERT_TRUE (block.snapshot.state == FeedbackState::Decay || block.snapshot.state == FeedbackState::Idle)
                << "back to " << static_cast<int> (block.snapshot.state) << " at " << block.endSeconds << " s";
        }
    }
    const double fadedSeconds = run.blocks.back().endSeconds - *decay;
    const double expectedLevel = parameters.feedbackAmount * std::exp (-fadedSeconds / parameters.releaseSeconds);
    EXPECT_LE (run.blocks.back().snapshot.level, std::max (expectedLevel * 1.05, 0.005));

    const auto idle = run.firstTimeIn (FeedbackState::Idle, *decay);
    std::printf ("  %-24s floor %5.1f dB RMS; the note 10 dB over it at %5.2f s, at it at %5.2f s; "
                 "Decay at %5.2f s, Idle %s\n",
                 c.name, floorRmsDb, clearOfFloor, atFloor, *decay,
                 idle ? (std::to_string (*idle).substr (0, 5) + " s").c_str() : "after the end");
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

// Over a quiet DI nothing new happens: a note left to ring feeds back until it is well below the fixed dropout
// floor, as it always has.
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
    DiPhrase phrase (sampleRate, seconds);
    phrase.add (noteStartSeconds, note).addFloor (quiet);

    const auto parameters = naturalSustainParameters();
    const auto run = runPipeline (phrase.signal(), sampleRate, 256, parameters);
    const auto decay = run.firstTimeIn (FeedbackState::Decay, noteStartSeconds);
    ASSERT_TRUE (decay.has_value());

    // The note's own level when the feedback ended, against the fixed floor of -60 to -72 dB by sensitivity.
    const auto window = static_cast<std::size_t> (0.05 * sampleRate);
    const auto at = static_cast<std::size_t> ((*decay - noteStartSeconds - 0.3) * sampleRate) - window;
    const double fixedDropoutDb = -60.0 - 12.0 * parameters.sensitivity;
    EXPECT_LT (rmsDb (note, at, window), fixedDropoutDb);
}
} // namespace
