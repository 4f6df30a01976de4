// tolvane-report run as `make report` runs it, cut down to one phrase through one program; and its verdict, the
// limits each column keeps, checked on figures made up to break one limit at a time.
#include "Verdict.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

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
    for (const char* heading : { "pluck to Sustain", "lock", "tail rise", "floor to Decay", "wet 6 s on", "verdict" })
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
    figures.floorToDecaySeconds = 0.4;
    figures.floorToIdleSeconds = 8.0;
    figures.ringingWetDb = -20.0;
    figures.wetAfterRingDb = -45.0;
    figures.fedBackWhileBusy = false;
    return figures;
}

struct VerdictCase
{
    const char* name;
    std::function<void (Figures&)> change;
    std::string expected; // "ok", or what the CHECK must say
};

TEST (ReportVerdict, NamesEveryLimitARowBreaks)
{
    const Limits limits; // the defaults: pluck to Sustain 2 s, floor to Idle 10 s, wet fall 10 dB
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
        { "never Idle after a mute", [] (Figures& f) { f.muteToIdleSeconds = never; },
          "CHECK: never Idle after the mute" },
        { "slow to Idle after a mute", [] (Figures& f) { f.muteToIdleSeconds = 2.5; },
          "CHECK: mute to Idle 2.50 s > 2.00 s" },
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
        { "fed back in the run", [] (Figures& f) { f.fedBackWhileBusy = true; }, "CHECK: fed back in the run" },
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
        EXPECT_EQ (verdictOf (figures, limits), verdictCase.expected) << verdictCase.name;
        EXPECT_EQ (brokenLimits (figures, limits).empty(), verdictCase.expected == "ok") << verdictCase.name;
    }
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

    for (const auto& phrase : makeReportPhrases (16000.0))
    {
        if (phrase.noteAtFloorSeconds < 0.0)
            continue;
        EXPECT_LT (phrase.noteClearOfFloorSeconds, phrase.noteAtFloorSeconds);
        for (const auto& program : feedback::plugin::factoryPrograms)
        {
            EXPECT_LT (phrase.noteAtFloorSeconds + limitsFor (phrase, paceOf (program)).floorToIdleSeconds,
                       phrase.restartSeconds)
                << program.name;
        }
    }
}
} // namespace
