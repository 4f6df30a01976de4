// The columns, each with its heading, the sentence that explains it and how it writes a row's figure.
#include "ReportTable.h"

#include "Format.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <sstream>

namespace feedback::report
{
namespace
{
    // Both outputs are driven by one ordered list of these: the console table takes the headings
    // and cells, and the HTML page also takes the legends. A new entry in that list therefore
    // reaches both without touching either writer. A cell only formats what the row already holds;
    // the judging is left to brokenLimits, which the verdict cell and looksRight both go through.
    struct Column
    {
        std::string heading;
        // Plain literal text, so the limits quoted in a legend don't follow the Limits a row is
        // judged by. Change a limit and its sentence here must be edited too.
        std::string legend;
        // Takes the whole row because cells draw on different parts of it: the titles, the
        // figures, or figures and limits together. It must be set, since calling an empty
        // std::function throws.
        std::function<std::string (const Row&)> cell;
    };

    // Callers name the type, as in shown<double>, because Value can't be deduced through
    // std::function from a plain function; once it is named, the function converts.
    template <typename Value>
    std::string shown (const std::optional<Value>& value, const std::function<std::string (Value)>& text)
    {
        // Only an absent value gives the not-applicable mark. An infinite time, which the verdict
        // reads as "never", is still a value and goes on to the text function.
        return value ? text (*value) : notApplicable;
    }

    std::string rateText (double sampleRate)
    {
        // A whole number of kilohertz gets no decimals and any other rate gets one: 48000 leaves
        // remainder 0 and gives "48 kHz", while 44100 leaves 100 and gives "44.1 kHz".
        return fixed (sampleRate / 1000.0, std::fmod (sampleRate, 1000.0) == 0.0 ? 0 : 1) + " kHz";
    }

    // The order here is the order on screen, and htmlPage relies on it: its style sheet
    // left-aligns the first, third and last cells, which are the phrase, the program and the
    // verdict.
    const std::vector<Column>& columns()
    {
        using Text = std::function<std::string (double)>;
        const Text ratio = [] (double value) { return fixed (value, 2); };
        // Built once, on the first call, and then shared by reference. The cells outlive that
        // call, so they capture ratio by copy; a reference to the local would dangle.
        static const std::vector<Column> all{
            { "phrase", "the DI phrase, synthesised or a sampled guitar's note; its plots follow the table.",
              [] (const Row& row) { return row.phraseTitle; } },
            { "rate", "the sample rate the phrase was synthesised and rendered at.",
              [] (const Row& row) { return rateText (row.sampleRate); } },
            { "program", "the factory program (a link to its plot).", [] (const Row& row) { return row.programName; } },
            { "pluck to Sustain",
              "from the pick of the held note to the feedback holding at full level, while the note is held "
              "(at most the program's attack times its amount, plus a second to arm).",
              [] (const Row& row) { return shown<double> (row.figures.pluckToSustainSeconds, secondsText); } },
            { "lock",
              "how far the pitch the feedback is locked to sits from the held note, the median over its "
              "Sustain (at most 50 cents either way).",
              [] (const Row& row) { return shown<double> (row.figures.lockOffCents, centsText); } },
            { "lock on note",
              "for a note left to ring: the share of its Sustain, while it stood 10 dB above the floor, with the lock "
              "within 50 cents of the note (at least 95 %: one string rings, and the feedback never re-tunes to a "
              "harmonic without a new pick).",
              [] (const Row& row) { return shown<double> (row.figures.lockOnNoteShare, percentText); } },
            { "start peak / dry",
              "the output's peak in the first 60 ms of the new note after the floor, over the dry peak there "
              "(at most 1.00: a new note comes out no louder than it went in).",
              [ratio] (const Row& row) { return shown<double> (row.figures.startPeakOverDry, ratio); } },
            { "start peak / silent floor",
              "the same peak over the peak of the same phrase played over digital silence (at most 1.10: no burst of "
              "the old "
              "note's tone).",
              [ratio] (const Row& row) { return shown<double> (row.figures.startPeakOverSilentFloor, ratio); } },
            { "tail rise",
              "the largest rise of the heard feedback tone's 10 ms level once it began to fade after a mute, until "
              "the next note (at most 1.0 dB: a tail never swells again).",
              [] (const Row& row) { return shown<double> (row.figures.largestTailRiseDb, decibelsText); } },
            { "mute to Idle",
              "from the first mute to Idle, before the next note (at most half a second for the mute to close the "
              "gate, plus the time the program's release takes to bring its amount down to silence: a closed gate "
              "fades far faster, with a time constant of 0.12 s, but the floor may open it now and then). A tail "
              "still fading at the next note, sooner than that, is no fault.",
              [] (const Row& row) { return muteToIdleText (row.figures); } },
            { "floor to Decay",
              "for a note left to ring: from its level reaching the floor's to Decay (no sooner than when it stood "
              "10 dB above the floor, at most 1 s after).",
              [] (const Row& row) { return shown<double> (row.figures.floorToDecaySeconds, secondsText); } },
            { "floor to Idle",
              "from the same moment to Idle, before the next note (at most that second plus the program's release "
              "from its amount to silence, and half a second).",
              [] (const Row& row) { return shown<double> (row.figures.floorToIdleSeconds, secondsText); } },
            { "wet 6 s on",
              "the heard feedback tone's RMS 6 s after the note reached the floor (at least the program's release "
              "fall, less 3 dB, under its level while the note rang, or under -80 dBFS).",
              [] (const Row& row) { return shown<double> (row.figures.wetAfterRingDb, levelText); } },
            { "fed back in run",
              "Rising or Sustain during the fast run or the palm mutes, a fact and no fault: while the feedback "
              "rises or holds, its lock follows every confident pitch within 0.588 to 1.7 times the locked one (a "
              "scale step is far inside), and a new pluck stops it only before the swell. Shown with the widest "
              "step of the lock from one block that feeds back to the next; a new note after a gap is no step.",
              [] (const Row& row) { return busyPlayingText (row.figures); } },
            { "chord lock",
              "for a chord held or strummed every beat: how often the lock moved to another note while the chord fed "
              "back (more than a semitone and a half; at most once), and the share of that feedback locked within 50 "
              "cents of one of the chord's notes in any octave (at least 95 %).",
              [] (const Row& row) { return chordLockText (row.figures); } },
            { "beyond 1", "output samples beyond ±1 (must be 0).",
              [] (const Row& row) { return std::to_string (row.figures.samplesBeyondFullScale); } },
            { "verdict", "ok, or CHECK and every limit the row breaks.",
              [] (const Row& row) { return verdictOf (row.figures, row.limits); } },
        };
        return all;
    }

    // Gives one cell per column in the order of columns(), so an index into the result is also an
    // index into columns() and into the widths.
    std::vector<std::string> cellsOf (const Row& row)
    {
        std::vector<std::string> cells;
        for (const auto& column : columns())
            cells.push_back (column.cell (row));
        return cells;
    }

    // Characters as a terminal counts them: UTF-8 continuation bytes take no column.
    size_t widthOf (const std::string& text)
    {
        // Continuation bytes have the top bits 10, so the mask leaves 0x80 for them alone. "é" is
        // 0xC3 0xA9: the first byte counts, the second doesn't, and the width is 1.
        return static_cast<size_t> (std::count_if (
            text.begin(), text.end(), [] (char c) { return (static_cast<unsigned char> (c) & 0xc0) != 0x80; }));
    }

    std::string escaped (const std::string& text)
    {
        // The ampersand has to go first, or the entities made by the later steps would be escaped
        // again and "<" would end as "&amp;lt;". Quotes are replaced because the text also lands
        // inside a double-quoted alt attribute.
        return juce::String::fromUTF8 (text.c_str())
            .replace ("&", "&amp;")
            .replace ("<", "&lt;")
            .replace ("\"", "&quot;")
            .toStdString();
    }
} // namespace

bool looksRight (const Row& row)
{
    // Uses the same list as verdictOf, so a row is highlighted exactly when its verdict says
    // CHECK.
    return brokenLimits (row.figures, row.limits).empty();
}

void printTable (std::ostream& out, const std::vector<Row>& rows)
{
    // Starts with one empty line, which the headings fill, so they are measured and padded like
    // any row. With no rows, the headings alone are printed.
    std::vector<std::vector<std::string>> lines{ {} };
    for (const auto& column : columns())
        lines.front().push_back (column.heading);
    for (const auto& row : rows)
        lines.push_back (cellsOf (row));

    std::vector<size_t> widths (columns().size(), 0);
    for (const auto& line : lines)
        for (size_t i = 0; i < line.size(); ++i)
            widths[i] = std::max (widths[i], widthOf (line[i]));

    for (const auto& line : lines)
    {
        std::string text;
        // The width is the column's maximum, so the subtraction can't go below zero; 2 is the gap
        // between columns. If "192 kHz" is the widest rate, "rate" gets 7 - 4 + 2 = 5 spaces.
        for (size_t i = 0; i < line.size(); ++i)
            text += line[i] + std::string (widths[i] - widthOf (line[i]) + 2, ' ');
        // Drops the padding after the last cell, which would otherwise stretch each line to the
        // longest verdict. If a line were all spaces, npos + 1 wraps to 0 and it prints empty.
        out << text.substr (0, text.find_last_not_of (' ') + 1) << "\n";
    }
}

std::string htmlPage (const std::vector<Row>& rows, const std::string& notPlayed)
{
    std::ostringstream page;
    page << "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Tolvane sound report</title>\n"
         << "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
         << "td,th{border:1px solid #bbb;padding:4px 8px;text-align:right}"
         << "td:first-child,td:nth-child(3),td:last-child{text-align:left}"
         << ".check{background:#fdd}dt{font-weight:bold}img{width:800px;display:block;margin:1em 0}</style>"
         << "</head><body>\n<h1>Tolvane sound report</h1>\n"
         << "<p>Each phrase is DI guitar over a noise floor (hiss at -60 dBFS RMS, 50 Hz hum with odd harmonics), "
         << "synthesised or a sampled guitar's note, played through each factory program; the low E2 is also "
         << "played at 96 and 192 kHz. A row "
         << "that breaks a limit is marked CHECK and names the limit; — marks a column the phrase has nothing "
         << "for.</p>\n";
    if (!notPlayed.empty())
        page << "<p class=\"check\">Incomplete: " << escaped (notPlayed) << ".</p>\n";
    page << "<table>\n<tr>";
    for (const auto& column : columns())
        page << "<th>" << escaped (column.heading) << "</th>";
    page << "</tr>\n";
    for (const auto& row : rows)
    {
        page << "<tr" << (looksRight (row) ? "" : " class=\"check\"") << ">";
        const auto cells = cellsOf (row);
        // The program cell is found by its heading text, so renaming that column in columns()
        // silently loses the links. Each link aims at the id given to the plot's heading further
        // down, which is the same plotFile; two rows sharing one would both lead to the first
        // plot.
        for (size_t i = 0; i < cells.size(); ++i)
            page << "<td>"
                 << (columns()[i].heading == "program"
                         ? "<a href=\"#" + row.plotFile + "\">" + escaped (cells[i]) + "</a>"
                         : escaped (cells[i]))
                 << "</td>";
        page << "</tr>\n";
    }
    page << "</table>\n<h2>The columns</h2>\n<dl>\n";
    for (const auto& column : columns())
        page << "<dt>" << escaped (column.heading) << "</dt><dd>" << escaped (column.legend) << "</dd>\n";
    page << "</dl>\n";

    std::string lastSection;
    for (const auto& row : rows)
    {
        const auto section = row.phraseTitle + ", " + rateText (row.sampleRate);
        // Compares with the previous row only, so rows must arrive grouped by phrase and rate, or
        // a heading repeats. The first row always opens a section, as its text holds at least the
        // comma and the rate and can't equal the empty start value.
        if (section != lastSection)
            page << "<h2>" << escaped (section) << "</h2>\n";
        lastSection = section;
        page << "<h3 id=\"" << row.plotFile << "\">" << escaped (row.programName) << "</h3>\n<img src=\""
             << row.plotFile << "\" alt=\"" << escaped (section + ", " + row.programName) << "\">\n";
    }
    page << "</body></html>\n";
    return page.str();
}
} // namespace feedback::report
