// tolvane-report: plays a fixed set of synthesised DI phrases through every factory program and writes a
// report a person can read without listening: one plot per phrase and program, and a table of figures.
#include "AtomicFile.h"
#include "Measures.h"
#include "OfflineRenderer.h"
#include "RenderError.h"
#include "RenderPlot.h"
#include "ReportPhrases.h"
#include "ReportTable.h"
#include "Verdict.h"
#include "plugin/FactoryPrograms.h"
#include "plugin/Parameters.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

using namespace feedback;
using namespace feedback::report;

namespace
{
// Renders the phrases through the factory programs, measures each result and collects one row per
// pairing. Plots are written along the way, while the HTML page and the printed table wait for the
// complete list of rows. If the sampled phrases cannot be made, the rest is still reported, and
// the stored reason is thrown at the end so that the process exits with 1.
constexpr int blockSize = 256;

// Beside the usual rate, the rates at which the low string is played again.
constexpr double usualRate = 48000.0;
constexpr double highRates[] = { 96000.0, 192000.0 };

// Keeps letters and digits in lower case and turns each other byte into a dash, so "Lead 2" gives
// "lead-2". Names that differ only in case or punctuation share a stem, so program names must
// differ in more than that.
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
        // An "--out" with nothing after it falls through to the usage error; if it is repeated,
        // the last folder wins.
        if (arguments[i] == "--quick")
            quick = true;
        else if (arguments[i] == "--out" && i + 1 < arguments.size())
            folderPath = arguments[++i];
        else
            throw render::RenderError ("usage: tolvane-report [--out FOLDER] [--quick]");
    }

    const juce::ScopedJuceInitialiser_GUI juceRuntime; // the parameter state runs a timer
    // getChildFile takes an absolute path as it is, so the folder need not lie below the working
    // directory.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (folderPath));
    if (!folder.createDirectory())
        throw render::RenderError ("cannot create the folder '" + folderPath + "'");

    auto phrases = makeReportPhrases (usualRate);
    std::string notPlayed; // why the sampled guitars are missing, if they are
    if (quick)
        phrases.resize (1);
    else
    {
        for (const double rate : highRates)
            phrases.push_back (makeLowStringPhrase (rate));
        // The phrases are all made before the loop adds the first, so a RenderError leaves none of
        // them in the list. Other exceptions end the run.
        try
        {
            for (auto& phrase : makeSampledGuitarPhrases (usualRate))
                phrases.push_back (std::move (phrase));
        }
        catch (const render::RenderError& error)
        {
            notPlayed = error.what();
        }
    }
    const size_t numPrograms = quick ? 1 : plugin::factoryPrograms.size();

    std::vector<Row> rows;
    for (const auto& phrase : phrases)
    {
        const double rate = phrase.overFloor.sampleRate;
        // Whole kilohertz, cut off: 96000 gives "96k". In the file name it keeps plots of one
        // phrase id at different rates apart.
        const auto rateStem = std::to_string (static_cast<int> (rate / 1000.0)) + "k";
        for (size_t program = 0; program < numPrograms; ++program)
        {
            const auto& factoryProgram = plugin::factoryPrograms[program];
            const auto renderThrough = [program] (const render::MonoSignal& input)
            {
                // A new processor for each render, so nothing the first one leaves in its members
                // reaches the second.
                plugin::PluginProcessor processor;
                processor.setCurrentProgram (static_cast<int> (program));
                return render::renderOffline (processor, input, blockSize);
            };
            const auto overFloor = renderThrough (phrase.overFloor);
            // Only the start of a new note is judged against the silent version.
            const auto overSilence =
                phrase.restartSeconds >= 0.0 ? renderThrough (phrase.overSilence) : render::Rendering{};
            const float mix = programValue (factoryProgram, plugin::ParameterIds::mix);

            Row row{ phrase.title,
                     rate,
                     factoryProgram.name,
                     phrase.id + "-" + rateStem + "-" + fileStem (factoryProgram.name) + ".png",
                     measure (phrase, overFloor, overSilence, mix),
                     limitsFor (phrase, paceOf (factoryProgram)) };
            // The plot content refers to the signal and the rendering without copying them, so
            // both must live until this call returns. It also needs row.plotFile, hence the move
            // into rows comes afterwards.
            render::writePlot (folder.getChildFile (row.plotFile),
                               { phrase.overFloor, overFloor, "Tolvane report: " + phrase.title,
                                 std::string ("program \"") + factoryProgram.name + "\", "
                                     + juce::String (rate, 0).toStdString() + " Hz, block " + std::to_string (blockSize)
                                     + ", over a -60 dBFS floor with hum",
                                 phrase.marks });
            rows.push_back (std::move (row));
            // Progress goes to stderr, which leaves stdout to the table and the summary.
            std::cerr << "." << std::flush;
        }
    }
    std::cerr << "\n";

    const auto page = htmlPage (rows, notPlayed);
    // These writeText arguments give UTF-8 without a byte order mark and leave line endings alone.
    render::writeFileAtomically (folder.getChildFile ("index.html"), "the report page",
                                 [&page] (juce::FileOutputStream& stream)
                                 { return stream.writeText (page, false, false, nullptr); });

    printTable (std::cout, rows);
    // Rows that fail change only the summary, not the exit code.
    const auto failing = std::count_if (rows.begin(), rows.end(), [] (const Row& row) { return !looksRight (row); });
    if (!notPlayed.empty())
        std::cout << "Incomplete: " << notPlayed << ".\n";
    else
        std::cout << (failing == 0 ? "Every phrase and program looks right.\n"
                                   : std::to_string (failing) + " rows to check (marked CHECK).\n");
    std::cout << "Wrote " << folder.getChildFile ("index.html").getFullPathName() << "\n";
    // Thrown only now, when the page, plots and table are already out; main prints the reason and
    // returns 1.
    if (!notPlayed.empty())
        throw render::RenderError (notPlayed);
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
