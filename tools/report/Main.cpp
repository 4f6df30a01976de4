// tolvane-report: plays a fixed set of synthesised DI phrases through every factory program and writes a
// report a person can read without listening: one plot per phrase and program, and a table of figures.
#include "AtomicFile.h"
#include "Measures.h"
#include "OfflineRenderer.h"
#include "RenderError.h"
#include "RenderPlot.h"
#include "ReportPhrases.h"
#include "plugin/FactoryPrograms.h"
#include "plugin/Parameters.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <iostream>
#include <sstream>

using namespace feedback;
using namespace feedback::report;

namespace
{
constexpr int blockSize = 256;

struct Row
{
    std::string phraseTitle;
    std::string programName;
    std::string plotFile;
    Figures figures;
};

std::string fixed (double value, int decimals)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.*f", decimals, value);
    return text;
}

std::string seconds (const std::optional<double>& value)
{
    return value ? fixed (*value, 2) + " s" : "never";
}

// The table's columns, the same for the console and the page.
const std::vector<std::string> headings{
    "phrase",    "program",      "pluck to Sustain", "start peak / dry", "start peak / silent floor",
    "tail rise", "mute to Idle", "fed back in run",  "beyond 1",         "verdict"
};

std::vector<std::string> cellsOf (const Row& row)
{
    const auto& f = row.figures;
    return { row.phraseTitle,
             row.programName,
             seconds (f.pluckToSustainSeconds),
             fixed (f.startPeakOverDry, 2),
             fixed (f.startPeakOverSilentFloor, 2),
             fixed (f.largestTailRiseDb, 1) + " dB",
             seconds (f.muteToIdleSeconds),
             f.fedBackWhileBusy ? (*f.fedBackWhileBusy ? "yes" : "no") : "-",
             std::to_string (f.samplesBeyondFullScale),
             looksRight (f) ? "ok" : "CHECK" };
}

void printTable (const std::vector<Row>& rows)
{
    std::vector<std::vector<std::string>> lines{ headings };
    for (const auto& row : rows)
        lines.push_back (cellsOf (row));

    std::vector<size_t> widths (headings.size(), 0);
    for (const auto& line : lines)
        for (size_t i = 0; i < line.size(); ++i)
            widths[i] = std::max (widths[i], line[i].size());

    for (const auto& line : lines)
    {
        std::string text;
        for (size_t i = 0; i < line.size(); ++i)
            text += line[i] + std::string (widths[i] - line[i].size() + 2, ' ');
        std::cout << text.substr (0, text.find_last_not_of (' ') + 1) << "\n";
    }
}

std::string escaped (const std::string& text)
{
    return juce::String (text).replace ("&", "&amp;").replace ("<", "&lt;").replace ("\"", "&quot;").toStdString();
}

std::string htmlPage (const std::vector<Row>& rows)
{
    std::ostringstream page;
    page << "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Tolvane sound report</title>\n"
         << "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
         << "td,th{border:1px solid #bbb;padding:4px "
            "8px;text-align:right}td:first-child,td:nth-child(2){text-align:left}"
         << ".check{background:#fdd}img{width:800px;display:block;margin:1em 0}</style></head><body>\n"
         << "<h1>Tolvane sound report</h1>\n"
         << "<p>Each phrase is synthesised DI guitar over a noise floor (hiss at -60 dBFS RMS, 50 Hz hum with odd "
         << "harmonics), played through each factory program. <b>start peak / silent floor</b> compares the first "
         << "60 ms of the new note after a mute and three seconds of floor with the same phrase over digital "
         << "silence (at most " << fixed (burstLimit, 1) << ": no burst of the old note). <b>tail rise</b> is the "
         << "largest rise of the feedback tone's 10 ms level once it began to fade after a mute (at most "
         << fixed (tailRiseLimitDb, 1) << " dB). <b>fed back in run</b>: Rising or Sustain during the fast "
         << "run or the palm mutes.</p>\n<table>\n<tr>";
    for (const auto& heading : headings)
        page << "<th>" << escaped (heading) << "</th>";
    page << "</tr>\n";
    for (const auto& row : rows)
    {
        const bool ok = looksRight (row.figures);
        page << "<tr" << (ok ? "" : " class=\"check\"") << ">";
        const auto cells = cellsOf (row);
        for (size_t i = 0; i < cells.size(); ++i)
            page << "<td>"
                 << (i == 1 ? "<a href=\"#" + row.plotFile + "\">" + escaped (cells[i]) + "</a>" : escaped (cells[i]))
                 << "</td>";
        page << "</tr>\n";
    }
    page << "</table>\n";

    std::string lastPhrase;
    for (const auto& row : rows)
    {
        if (row.phraseTitle != lastPhrase)
            page << "<h2>" << escaped (row.phraseTitle) << "</h2>\n";
        lastPhrase = row.phraseTitle;
        page << "<h3 id=\"" << row.plotFile << "\">" << escaped (row.programName) << "</h3>\n<img src=\""
             << row.plotFile << "\" alt=\"" << escaped (row.phraseTitle + ", " + row.programName) << "\">\n";
    }
    page << "</body></html>\n";
    return page.str();
}

size_t mixIndex()
{
    for (size_t i = 0; i < plugin::parameterSpecs.size(); ++i)
        if (juce::String (plugin::parameterSpecs[i].id) == plugin::ParameterIds::mix)
            return i;
    throw render::RenderError ("no mix parameter");
}

std::string fileStem (const std::string& programName)
{
    std::string stem;
    for (const char c : programName)
        stem += std::isalnum (static_cast<unsigned char> (c)) ? static_cast<char> (std::tolower (c)) : '-';
    return stem;
}

int run (const std::vector<std::string>& arguments)
{
    std::string folderPath = "out/report";
    bool quick = false; // one phrase through one program: for the tests
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        if (arguments[i] == "--quick")
            quick = true;
        else if (arguments[i] == "--out" && i + 1 < arguments.size())
            folderPath = arguments[++i];
        else
            throw render::RenderError ("usage: tolvane-report [--out FOLDER] [--quick]");
    }

    const juce::ScopedJuceInitialiser_GUI juceRuntime; // the parameter state runs a timer
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (folderPath));
    if (!folder.createDirectory())
        throw render::RenderError ("cannot create the folder '" + folderPath + "'");

    auto phrases = makeReportPhrases();
    if (quick)
        phrases.resize (1);
    const size_t numPrograms = quick ? 1 : plugin::factoryPrograms.size();

    std::vector<Row> rows;
    for (const auto& phrase : phrases)
    {
        for (size_t program = 0; program < numPrograms; ++program)
        {
            const auto& factoryProgram = plugin::factoryPrograms[program];
            const auto renderThrough = [program] (const render::MonoSignal& input)
            {
                plugin::PluginProcessor processor;
                processor.setCurrentProgram (static_cast<int> (program));
                return render::renderOffline (processor, input, blockSize);
            };
            const auto overFloor = renderThrough (phrase.overFloor);
            const auto overSilence = renderThrough (phrase.overSilence);
            const float mix = factoryProgram.values[mixIndex()];

            Row row{ phrase.title, factoryProgram.name, phrase.id + "-" + fileStem (factoryProgram.name) + ".png",
                     measure (phrase, overFloor, overSilence, mix) };
            render::writePlot (folder.getChildFile (row.plotFile),
                               { phrase.overFloor, overFloor, "Tolvane report: " + phrase.title,
                                 std::string ("program \"") + factoryProgram.name + "\", block "
                                     + std::to_string (blockSize) + ", over a -60 dBFS floor with hum",
                                 phrase.marks });
            rows.push_back (std::move (row));
            std::cerr << "." << std::flush;
        }
    }
    std::cerr << "\n";

    const auto page = htmlPage (rows);
    render::writeFileAtomically (folder.getChildFile ("index.html"), "the report page",
                                 [&page] (juce::FileOutputStream& stream)
                                 { return stream.writeText (page, false, false, nullptr); });

    printTable (rows);
    const auto failing =
        std::count_if (rows.begin(), rows.end(), [] (const Row& row) { return !looksRight (row.figures); });
    std::cout << (failing == 0 ? "Every phrase and program looks right.\n"
                               : std::to_string (failing) + " rows to check (marked CHECK).\n")
              << "Wrote " << folder.getChildFile ("index.html").getFullPathName() << "\n";
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    try
    {
        return run ({ argv + 1, argv + argc });
    }
    catch (const std::exception& error)
    {
        std::cerr << "tolvane-report: error: " << error.what() << "\n";
    }
    return 1;
}
