// tolvane-report run as `make report` runs it, cut down to one phrase through one program; and its verdict, the
// limits each column keeps, checked on figures made up to break one limit at a time.
#include "Measures.h"
#include "Verdict.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace
{
using namespace feedback::report;

TEST (ReportTool, QuickRunWritesThePlotThePageAndTheTable)
{
    const juce::TemporaryFile temporary;
    const auto folder = temporary.getFile();
    ASSERT_TRUE (folder.createDirectory());

    const std::string command = std::string (TOLVANE_REPORT_PATH) + " --quick --out '"
                                + folder.getFullPathName().toStdString() + "' 2>/dev/null";
    std::string console;
    FILE* pipe = popen (command.c_str(), "r");
    ASSERT_NE (pipe, nullptr);
    char chunk[4096];
    while (const auto count = std::fread (chunk, 1, sizeof (chunk), pipe))
        console.append (chunk, count);
    const int status = pclose (pipe);
    EXPECT_EQ (status, 0) << console;

    const auto page = folder.getChildFile ("index.html").loadFileAsString();
    EXPECT_TRUE (page.contains ("<table>")) << page;
    EXPECT_TRUE (page.contains ("Natural Sustain"));
    const auto plots = folder.findChildFiles (juce::File::findFiles, false, "*.png");
    ASSERT_EQ (plots.size(), 1);
    EXPECT_TRUE (page.contains (plots[0].getFileName()));
    // Each column is explained under the table.
    for (const char* heading :
         { "pluck to Sustain", "lock", "lock on note", "tail rise", "floor to Decay", "wet 6 s on", "verdict" })
        EXPECT_TRUE (page.contains (juce::String ("<dt>") + heading + "</dt><dd>")) << heading;

    // The console shows the same table, with a verdict for the row that agrees with the summary line.
    EXPECT_NE (console.find ("start peak / silent floor"), std::string::npos) << console;
    EXPECT_NE (console.find ("Natural Sustain"), std::string::npos) << console;
    EXPECT_NE (console.find ("48 kHz"), std::string::npos) << console;
    const bool rowChecked = console.find ("CHECK") != std::string::npos;
    EXPECT_NE (console.find (rowChecked ? "rows to check" : "looks right"), std::string::npos) << console;
    folder.deleteRecursively();
}

// A row within every limit, with a figure in every column, as a note left to ring should give.
Figures goodRow()
{
    Figures figures;
    figures.pluckToSustainSeconds = 0.8;
    figures.lockOffCents = 12.0;
    figures.startPeakOverDry = 0.7;
    figures.startPeakOverSilentFloor = 1.0;
    figures.largestTailRiseDb = 0.2;
    figures.muteToIdleSeconds = 0.8;
    figures.muteWatchSeconds = 3.0;
    figures.floorToDecaySeconds = 0.4;
    figures.floorToIdleSeconds = 8.0;
    figures.ringingWetDb = -20.0;
    figures.wetAfterRingDb = -45.0;
    figures.lockOnNoteShare = 0.99;
    figures.fedBackWhileBusy = false;
    return figures;
}

// A held note muted at 6.5 s, the next note three seconds later.
ReportPhrase mutedPhrase()
{
    ReportPhrase phrase;
    phrase.heldPluckSeconds = 0.5;
    phrase.muteSeconds = { 6.5 };
    phrase.restartSeconds = 9.5;
    return phrase;
}

// Harmonic Chaos's pace: its amount takes 12.8 s to fall through its 2.5 s release to silence.
const Limits slowReleaseLimits = limitsFor (mutedPhrase(), { 0.85, 0.1, 2.5 });

struct VerdictCase
{
    const char* name;
    std::function<void (Figures&)> change;
    std::string expected;     // "ok", or what the CHECK must say
    Limits limits = Limits{}; // the defaults: pluck to Sustain 2 s, mute to Idle 2 s, floor to Idle 10 s, ...
};

TEST (ReportVerdict, NamesEveryLimitARowBreaks)
{
    const VerdictCase cases[] = {
        { "within every limit", [] (Figures&) {}, "ok" },
        { "columns that do not apply", [] (Figures& f) { f = Figures{}; }, "ok" },
        { "never in Sustain", [] (Figures& f) { f.pluckToSustainSeconds = never; }, "CHECK: never reached Sustain" },
        { "slow to Sustain", [] (Figures& f) { f.pluckToSustainSeconds = 3.1; },
          "CHECK: pluck to Sustain 3.10 s > 2.00 s" },
        { "lock far sharp", [] (Figures& f) { f.lockOffCents = 1427.0; },
          "CHECK: lock +1427 cents off the note, more than 50" },
        { "lock flat", [] (Figures& f) { f.lockOffCents = -60.0; },
          "CHECK: lock -60 cents off the note, more than 50" },
        { "new note louder than played", [] (Figures& f) { f.startPeakOverDry = 1.3; },
          "CHECK: start peak / dry 1.30 > 1.00" },
        { "burst of the old note", [] (Figures& f) { f.startPeakOverSilentFloor = 1.66; },
          "CHECK: start peak / silent floor 1.66 > 1.10" },
        { "swelling tail", [] (Figures& f) { f.largestTailRiseDb = 2.3; }, "CHECK: tail rise 2.3 dB > 1.0 dB" },
        { "feeds on after a mute", [] (Figures& f) { f.muteToIdleSeconds = never; },
          "CHECK: never Idle after the mute" },
        { "feeds on after a mute, slow release", [] (Figures& f) { f.muteToIdleSeconds = never; },
          "CHECK: never Idle after the mute", slowReleaseLimits },
        { "slow to Idle after a mute", [] (Figures& f) { f.muteToIdleSeconds = 2.5; },
          "CHECK: mute to Idle 2.50 s > 2.00 s" },
        { "fading past its release at the next note",
          [] (Figures& f)
          {
              f.muteToIdleSeconds = never;
              f.fadingAtNextNote = true;
          },
          "CHECK: still fading at the next note, 3.00 s after the mute, > 2.00 s" },
        { "slow release, Idle after 2.5 s", [] (Figures& f) { f.muteToIdleSeconds = 2.5; }, "ok", slowReleaseLimits },
        { "slow release, still fading at the next note",
          [] (Figures& f)
          {
              f.muteToIdleSeconds = never;
              f.fadingAtNextNote = true;
          },
          "ok", slowReleaseLimits },
        { "slow release, slower than the release", [] (Figures& f) { f.muteToIdleSeconds = 14.0; },
          "CHECK: mute to Idle 14.00 s > 13.34 s", slowReleaseLimits },
        { "sings on over the floor", [] (Figures& f) { f.floorToDecaySeconds = never; },
          "CHECK: never decayed after the note reached the floor" },
        { "decays while the note stands clear", [] (Figures& f) { f.floorToDecaySeconds = -2.5; },
          "CHECK: Decay 2.50 s before the note reached the floor, while it stood 10 dB above it" },
        { "decays late", [] (Figures& f) { f.floorToDecaySeconds = 1.4; }, "CHECK: floor to Decay 1.40 s > 1.00 s" },
        { "never Idle over the floor", [] (Figures& f) { f.floorToIdleSeconds = never; },
          "CHECK: never Idle after the note reached the floor" },
        { "wet still loud", [] (Figures& f) { f.wetAfterRingDb = -21.0; },
          "CHECK: wet 6 s on -21.0 dBFS > -30.0 dBFS" },
        { "wet quiet though it never sang", [] (Figures& f) { f.ringingWetDb = -85.0, f.wetAfterRingDb = -90.0; },
          "ok" },
        { "fed back following the run",
          [] (Figures& f)
          {
              f.fedBackWhileBusy = true;
              f.widestBusyLockStepCents = 300.0;
          },
          "ok" },
        { "lock stepped an octave in the run, a fact",
          [] (Figures& f)
          {
              f.fedBackWhileBusy = true;
              f.widestBusyLockStepCents = 1200.0;
          },
          "ok" },
        { "re-tuned to a harmonic while the note rang", [] (Figures& f) { f.lockOnNoteShare = 0.62; },
          "CHECK: lock on the note in 62 % of its Sustain, less than 95 %" },
        { "lock on the note just often enough", [] (Figures& f) { f.lockOnNoteShare = 0.95; }, "ok" },
        { "clipped", [] (Figures& f) { f.samplesBeyondFullScale = 3; }, "CHECK: 3 samples beyond 1" },
        { "two limits at once",
          [] (Figures& f)
          {
              f.pluckToSustainSeconds = never;
              f.largestTailRiseDb = 2.3;
          },
          "CHECK: never reached Sustain; tail rise 2.3 dB > 1.0 dB" },
    };
    for (const auto& verdictCase : cases)
    {
        auto figures = goodRow();
        verdictCase.change (figures);
        EXPECT_EQ (verdictOf (figures, verdictCase.limits), verdictCase.expected) << verdictCase.name;
        EXPECT_EQ (brokenLimits (figures, verdictCase.limits).empty(), verdictCase.expected == "ok")
            << verdictCase.name;
    }
}

// What the table shows for the run and for a tail the next note cut short: facts, with their reasons.
TEST (ReportVerdict, ShowsFactsWithTheirReasons)
{
    auto figures = goodRow();
    EXPECT_EQ (busyPlayingText (figures), "no");
    figures.fedBackWhileBusy = true;
    figures.widestBusyLockStepCents = 300.0;
    EXPECT_EQ (busyPlayingText (figures), "yes, lock steps up to 300 cents");
    EXPECT_EQ (busyPlayingText (Figures{}), "—");

    EXPECT_EQ (muteToIdleText (figures), "0.80 s");
    figures.muteToIdleSeconds = never;
    EXPECT_EQ (muteToIdleText (figures), "never");
    figures.fadingAtNextNote = true;
    EXPECT_EQ (muteToIdleText (figures), "still fading at 3.00 s");
}

// The mute-to-Idle limit of each factory program, against the fall counted block by block at 48 kHz: the
// level from the program's amount, times the release's factor per block, until it is down to 0.005.
TEST (ReportVerdict, MuteToIdleFollowsEachProgramsRelease)
{
    struct Program
    {
        const char* name;
        double amount, releaseSeconds;
    };
    const Program programs[] = { { "Natural Sustain", 0.35, 2.0 },
                                 { "Classic Rock Feedback", 0.6, 1.5 },
                                 { "Octave Squeal", 0.7, 1.0 },
                                 { "Harmonic Chaos", 0.85, 2.5 },
                                 { "Ambient Drone", 0.5, 5.0 } };
    constexpr double blockSeconds = 256.0 / 48000.0, marginSeconds = 0.5;
    ASSERT_EQ (feedback::plugin::factoryPrograms.size(), std::size (programs));
    for (size_t i = 0; i < std::size (programs); ++i)
    {
        const auto& expected = programs[i];
        ASSERT_STREQ (feedback::plugin::factoryPrograms[i].name, expected.name);
        double level = expected.amount, fallSeconds = 0.0;
        while (level > 0.005)
        {
            level *= std::exp (-blockSeconds / expected.releaseSeconds);
            fallSeconds += blockSeconds;
        }
        const auto limits = limitsFor (mutedPhrase(), paceOf (feedback::plugin::factoryPrograms[i]));
        EXPECT_NEAR (limits.muteToIdleSeconds, marginSeconds + fallSeconds, blockSeconds) << expected.name;
    }
}

// The figures for the run and the mute, read off the blocks the processor published.
TEST (ReportMeasures, ReadTheRunAndTheMuteOffTheBlocks)
{
    constexpr int idle = 0, armed = 2, rising = 3, sustain = 4, decay = 5;
    auto phrase = mutedPhrase();
    phrase.heldPluckSeconds = -1.0;
    phrase.busyFromSeconds = 0.3;
    phrase.busyToSeconds = 3.5;
    constexpr double rate = 8000.0;
    phrase.overFloor = { std::vector<float> (static_cast<size_t> (12.0 * rate), 0.0f), rate };
    phrase.overSilence = phrase.overFloor;

    struct Case
    {
        const char* name;
        std::vector<std::pair<double, int>> states; // from each time on, a state
        std::vector<float> busyLocks;               // the locked pitch of each block from 0.3 s on; the last holds
        std::optional<bool> fedBack;
        double widestStepCents;
        double muteToIdleSeconds;
        bool fadingAtNextNote;
    };
    const Case cases[] = {
        { "quiet run, quick fade",
          { { 0.0, idle }, { 3.6, sustain }, { 6.6, decay }, { 7.2, idle } },
          {},
          false,
          0.0,
          0.7,
          false },
        { "run followed, fade cut short by the next note",
          { { 0.0, sustain }, { 6.6, decay } },
          { 220.0f, 246.94f, 261.63f, 246.94f },
          true,
          200.0,
          never,
          true },
        // A lock that moves through Armed is a new note, not a step of the lock.
        { "new lock through Armed",
          { { 0.0, sustain }, { 0.45, armed }, { 0.55, sustain }, { 6.6, sustain } },
          { 220.0f, 220.0f, 440.0f, 440.0f },
          true,
          0.0,
          never,
          false },
        // Two notes' feedback in the run, each stepping a little, and between them the old note's Decay (its lock
        // kept) and Armed on the new one, as when the machine re-arms from Decay: the leap between them is no step.
        { "two notes' feedback with a gap between",
          { { 0.0, sustain },
            { 1.0, decay },
            { 1.3, armed },
            { 1.4, rising },
            { 1.7, sustain },
            { 6.6, decay },
            { 7.2, idle } },
          { 220.0f, 220.0f, 233.08f, 233.08f, 233.08f, 233.08f, 233.08f, 233.08f, 233.08f, 233.08f, 329.63f, 329.63f,
            329.63f, 329.63f, 370.0f },
          true,
          200.0,
          0.7,
          false },
    };
    for (const auto& c : cases)
    {
        feedback::render::Rendering rendering{ phrase.overFloor, {}, 800 };
        for (int block = 0; block < 120; ++block)
        {
            const double t = 0.1 * block;
            int state = idle;
            for (const auto& [from, s] : c.states)
                if (t >= from - 1.0e-9)
                    state = s;
            float locked = 220.0f;
            if (block >= 3 && !c.busyLocks.empty())
                locked = c.busyLocks[std::min (static_cast<size_t> (block - 3), c.busyLocks.size() - 1)];
            if (state == idle)
                locked = 0.0f;
            rendering.blocks.push_back ({ t, state, locked, 0.9f, 0.5f, locked });
        }
        const auto figures = measure (phrase, rendering, rendering, 0.5f);
        EXPECT_EQ (figures.fedBackWhileBusy, c.fedBack) << c.name;
        EXPECT_NEAR (figures.widestBusyLockStepCents.value_or (0.0), c.widestStepCents, 0.1) << c.name;
        ASSERT_TRUE (figures.muteToIdleSeconds) << c.name;
        if (std::isinf (c.muteToIdleSeconds))
            EXPECT_TRUE (std::isinf (*figures.muteToIdleSeconds)) << c.name;
        else
            EXPECT_NEAR (*figures.muteToIdleSeconds, c.muteToIdleSeconds, 1.0e-6) << c.name;
        EXPECT_NEAR (figures.muteWatchSeconds.value_or (0.0), 3.0, 1.0e-9) << c.name;
        EXPECT_EQ (figures.fadingAtNextNote, c.fadingAtNextNote) << c.name;
    }
}

// The share of a ringing note's Sustain locked on it, read off the blocks: only Sustain counts, only while the note
// stands 10 dB above the floor, and a lock within 50 cents is on the note.
// From each time on, a state and its lock: a rendering's blocks, 100 ms each, read off such stretches.
struct Stretch
{
    double fromSeconds;
    int state;
    float lockedHz;
};

feedback::render::Rendering renderingOf (const ReportPhrase& phrase, const std::vector<Stretch>& stretches,
                                         int numBlocks)
{
    feedback::render::Rendering rendering{ phrase.overFloor, {}, 800 };
    for (int block = 0; block < numBlocks; ++block)
    {
        const double t = 0.1 * block;
        Stretch now{ 0.0, 0, 0.0f };
        for (const auto& stretch : stretches)
            if (t >= stretch.fromSeconds - 1.0e-9)
                now = stretch;
        rendering.blocks.push_back ({ t, now.state, now.lockedHz, 0.9f, 0.5f, now.lockedHz });
    }
    return rendering;
}

TEST (ReportMeasures, ReadTheLockOnARingingNoteOffTheBlocks)
{
    constexpr int idle = 0, armed = 2, rising = 3, sustain = 4, decay = 5;
    constexpr double a2 = 110.0;
    ReportPhrase phrase;
    phrase.heldPluckSeconds = 1.0;
    phrase.heldUntilSeconds = 10.0;
    phrase.noteClearOfFloorSeconds = 9.0;
    phrase.noteAtFloorSeconds = 10.0;
    phrase.heldHz = a2;
    constexpr double rate = 8000.0;
    phrase.overFloor = { std::vector<float> (static_cast<size_t> (40.0 * rate), 0.0f), rate };
    phrase.overSilence = phrase.overFloor;

    struct Case
    {
        const char* name;
        std::vector<Stretch> stretches; // from each time on, a state and its lock
        std::optional<double> share;
    };
    const Stretch picked[] = { { 0.0, idle, 0.0f }, { 1.0, armed, 110.0f }, { 1.1, rising, 110.0f } };
    const auto after = [&picked] (std::vector<Stretch> rest)
    {
        rest.insert (rest.begin(), std::begin (picked), std::end (picked));
        return rest;
    };
    const Case cases[] = {
        { "on the note until it sank", after ({ { 1.5, sustain, 110.0f }, { 10.5, decay, 110.0f } }), 1.0 },
        { "re-armed on the third harmonic",
          after ({ { 1.5, sustain, 110.0f },
                   { 3.5, decay, 110.0f },
                   { 3.7, armed, 330.0f },
                   { 3.8, rising, 330.0f },
                   { 4.0, sustain, 330.0f } }),
          20.0 / 70.0 },
        { "followed a fifth up in Sustain", after ({ { 1.5, sustain, 110.0f }, { 8.5, sustain, 165.0f } }),
          70.0 / 75.0 },
        { "off the note once it neared the floor", after ({ { 1.5, sustain, 110.0f }, { 9.0, sustain, 220.0f } }),
          1.0 },
        { "49 cents sharp", after ({ { 1.5, sustain, 113.14f } }), 1.0 },
        { "51 cents sharp", after ({ { 1.5, sustain, 113.27f } }), 0.0 },
        { "never in Sustain", after ({ { 2.0, decay, 110.0f } }), std::nullopt },
    };
    for (const auto& c : cases)
    {
        const auto rendering = renderingOf (phrase, c.stretches, 400);
        const auto share = measure (phrase, rendering, rendering, 0.5f).lockOnNoteShare;
        ASSERT_EQ (share.has_value(), c.share.has_value()) << c.name;
        if (c.share)
        {
            EXPECT_NEAR (*share, *c.share, 1.0e-9) << c.name;
        }
    }
}

// A chord's lock read off the blocks while it feeds back: how often it moved to another note, and its share on
// the chord's notes in any octave. A hopping lock trips the verdict; a lock wavering a little around one note
// does not.
TEST (ReportMeasures, ReadAChordsLockOffTheBlocks)
{
    constexpr int rising = 3, sustain = 4, decay = 5;
    ReportPhrase phrase;
    phrase.chordNotes = { 40, 47, 52 }; // E2 B2 E3
    phrase.chordFromSeconds = 1.0;
    phrase.chordToSeconds = 8.0;
    constexpr double rate = 8000.0;
    phrase.overFloor = { std::vector<float> (static_cast<size_t> (10.0 * rate), 0.0f), rate };
    phrase.overSilence = phrase.overFloor;

    struct Case
    {
        const char* name;
        std::vector<Stretch> stretches;
        std::optional<int> moves;
        double share;
        bool ok;
    };
    const Case cases[] = {
        { "on one note", { { 1.0, rising, 82.4f }, { 1.5, sustain, 82.4f }, { 8.5, decay, 82.4f } }, 0, 1.0, true },
        { "wavering 40 cents around it",
          { { 1.0, sustain, 82.4f }, { 3.0, sustain, 84.3f }, { 5.0, sustain, 80.5f } },
          0,
          1.0,
          true },
        { "one move to another note of the chord",
          { { 1.0, sustain, 82.4f }, { 4.0, sustain, 123.5f } },
          1,
          1.0,
          true },
        { "hopping between the notes and a period under them",
          { { 1.0, sustain, 185.0f },
            { 1.4, sustain, 123.5f },
            { 2.0, sustain, 82.4f },
            { 3.0, sustain, 61.7f },
            { 4.0, sustain, 82.4f } },
          4,
          66.0 / 70.0,
          false },
        { "on the sub-octave of a note", { { 1.0, sustain, 61.7f } }, 0, 1.0, true },
        { "off the chord", { { 1.0, sustain, 82.4f }, { 7.0, sustain, 92.5f } }, 1, 60.0 / 70.0, false },
        { "never fed back", { { 1.0, decay, 82.4f } }, std::nullopt, 0.0, true },
    };
    for (const auto& c : cases)
    {
        const auto rendering = renderingOf (phrase, c.stretches, 100);
        const auto figures = measure (phrase, rendering, rendering, 0.5f);
        ASSERT_EQ (figures.chordLockMoves, c.moves) << c.name;
        if (c.moves)
        {
            EXPECT_NEAR (figures.lockOnChordShare.value_or (-1.0), c.share, 1.0e-9) << c.name;
        }
        EXPECT_EQ (verdictOf (figures, Limits{}) == "ok", c.ok) << c.name << ": " << verdictOf (figures, Limits{});
    }
}

// The sampled-guitar phrases, rendered once: fluidsynth takes a second or two for each note.
const std::vector<ReportPhrase>& sampledPhrases()
{
    static const auto phrases = makeSampledGuitarPhrases(); // throws, saying why, without fluidsynth or the font
    return phrases;
}

// The clip starts on its pick, after the host's digital silence and off the 10 ms and block grids: its first
// sample is the note's attack, and no floor comes before it. With the floor heard first, a note is judged
// against the real floor from the start.
TEST (ReportPhrases, TheSampledClipStartsOnItsPick)
{
    const auto& clip = sampledPhrases().front();
    ASSERT_EQ (clip.id, "clip-on-pick");
    const double rate = clip.overFloor.sampleRate;
    const auto pick = static_cast<size_t> (std::llround (clip.heldPluckSeconds * rate));
    EXPECT_NE (pick % static_cast<size_t> (rate / 100.0), 0u);
    EXPECT_NE (pick % 256, 0u);
    const auto& samples = clip.overFloor.samples;
    ASSERT_GT (samples.size(), pick);
    EXPECT_TRUE (std::all_of (samples.begin(), samples.begin() + static_cast<std::ptrdiff_t> (pick),
                              [] (float s) { return s == 0.0f; }));
    // The attack fills the clip's first 10 ms, not a stretch of floor.
    const float notePeak = *std::max_element (samples.begin(), samples.end());
    const float attackPeak = *std::max_element (samples.begin() + static_cast<std::ptrdiff_t> (pick),
                                                samples.begin() + static_cast<std::ptrdiff_t> (pick + rate / 100.0));
    EXPECT_GT (attackPeak, 0.5f * notePeak) << attackPeak / notePeak;
}

// The limits follow each program's pace, and the note left to ring leaves room for the slowest to reach Idle.
TEST (ReportVerdict, LimitsFollowTheProgramAndFitThePhrase)
{
    ReportPhrase letRing;
    letRing.noteClearOfFloorSeconds = 5.0;
    letRing.noteAtFloorSeconds = 6.5;
    const auto drone = limitsFor (letRing, { 0.5, 2.5, 5.0 });
    EXPECT_NEAR (drone.pluckToSustainSeconds, 2.25, 1.0e-9);
    EXPECT_NEAR (drone.earliestFloorToDecaySeconds, -1.5, 1.0e-9);
    EXPECT_NEAR (drone.floorToIdleSeconds, 1.0 + 5.0 * std::log (100.0) + 0.5, 1.0e-9);
    EXPECT_NEAR (drone.wetFallAfterRingDb, 8.6859 * 5.0 / 5.0 - 3.0, 1.0e-3);

    auto phrases = makeReportPhrases (16000.0);
    for (const auto& sampled : sampledPhrases())
        phrases.push_back (sampled);
    for (const auto& phrase : phrases)
    {
        if (phrase.noteAtFloorSeconds < 0.0)
            continue;
        EXPECT_LT (phrase.heldPluckSeconds, phrase.noteClearOfFloorSeconds) << phrase.id;
        EXPECT_LT (phrase.noteClearOfFloorSeconds, phrase.noteAtFloorSeconds) << phrase.id;
        const double next = phrase.restartSeconds >= 0.0 ? phrase.restartSeconds : phrase.overFloor.seconds();
        for (const auto& program : feedback::plugin::factoryPrograms)
        {
            EXPECT_LT (phrase.noteAtFloorSeconds + limitsFor (phrase, paceOf (program)).floorToIdleSeconds, next)
                << phrase.id << ", " << program.name;
        }
    }
}
} // namespace
