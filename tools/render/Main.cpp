// tolvane-render: runs Tolvane over a DI recording, or over the built-in demo phrase, and writes what it did.
#include "AudioFiles.h"
#include "CommandLine.h"
#include "DemoPhrase.h"
#include "OfflineRenderer.h"
#include "ParameterSettings.h"
#include "ProgressBar.h"
#include "RenderError.h"
#include "RenderPlot.h"
#include "TelemetryCsv.h"
#include "plugin/FactoryPrograms.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <iostream>

using namespace feedback;
using namespace feedback::render;

namespace
{
// Same file even through a different spelling, a symbolic link or a hard link.
bool isSameFile (const std::string& a, const std::string& b)
{
    namespace fs = std::filesystem;
    // This comparison needs the files on disk. An output that has not been written yet cannot
    // match here, and the error code form keeps that from throwing.
    std::error_code error;
    if (fs::equivalent (a, b, error) && !error)
        return true;
    // weakly_canonical resolves the part of a path that exists and tidies the rest, so
    // "x/../a.wav" equals "a.wav" even before a.wav exists. An error on either side counts as two
    // different files.
    std::error_code errorA, errorB;
    const auto canonicalA = fs::weakly_canonical (fs::absolute (a), errorA);
    const auto canonicalB = fs::weakly_canonical (fs::absolute (b), errorB);
    return !errorA && !errorB && canonicalA == canonicalB;
}

// A relative path is taken from the working directory; an absolute path replaces it, because that
// is how getChildFile treats one.
juce::File fileFor (const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
}

// Checked before the long part of the run, so a typo in a folder name costs nothing.
void checkWritable (const std::string& path, const char* what)
{
    const auto file = fileFor (path);
    // A file that already exists passes this test; only a folder of that name is refused.
    if (file.isDirectory())
        throw RenderError (std::string ("cannot write ") + what + " '" + path + "': it is a folder");
    if (!file.getParentDirectory().isDirectory())
        throw RenderError (std::string ("cannot write ") + what + " '" + path + "': the folder does not exist");
}

// Throws at the first problem found. Call it once the output paths have their final values, since
// empty telemetry and plot paths are left out of the list.
void checkOutputPaths (const RenderOptions& options)
{
    // Each path travels with the name the user knows it by, so one loop can word the messages for
    // all of them.
    std::vector<std::pair<std::string, const char*>> outputs{ { options.outputPath, "OUTPUT" } };
    if (!options.telemetryPath.empty())
        outputs.emplace_back (options.telemetryPath, "--telemetry");
    if (!options.plotPath.empty())
        outputs.emplace_back (options.plotPath, "--plot");

    // Comparing only with earlier entries tests each pair once: with three outputs the pairs are
    // (1,0), (2,0) and (2,1).
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        // Without an input path there is no recording to protect, so the test is skipped.
        if (!options.inputPath.empty() && isSameFile (options.inputPath, outputs[i].first))
            throw RenderError (std::string (outputs[i].second) + " '" + outputs[i].first
                               + "' is the input file; refusing to overwrite it");
        for (size_t j = 0; j < i; ++j)
            if (isSameFile (outputs[i].first, outputs[j].first))
                throw RenderError (std::string (outputs[i].second) + " and " + outputs[j].second
                                   + " name the same file '" + outputs[i].first + "'");
        checkWritable (outputs[i].first, outputs[i].second);
    }
}

// Builds the text for the plot's subtitle and the demo summary. Values appear as they were typed,
// so one that applySetting clamped still shows its original text here. A negative programIndex
// means that no program was chosen.
std::string describeSettings (const RenderOptions& options, int programIndex)
{
    std::string text = programIndex >= 0 ? std::string ("program \"")
                                               + plugin::factoryPrograms[static_cast<size_t> (programIndex)].name + "\""
                                         : std::string ("default parameters");
    for (const auto& [id, value] : options.settings)
        text += ", " + id + "=" + value;
    return text;
}

// When the engine reached Sustain and when it came to rest, for the summary on stdout.
void printStateSummary (const Rendering& rendering)
{
    // These numbers follow the state order that the plot's colour table uses: 0 is Idle and 4 is
    // Sustain.
    constexpr int sustain = 4, idle = 0;
    // Starting from idle means a rendering that begins at rest prints no "Idle from" line for it.
    int previous = idle;
    double sustainStart = 0.0;
    // Only changes of state print. With blocks 0.1 s apart and states 0, 3, 4, 4, 5, 0 this gives
    // "Sustain 0.20 s .. 0.40 s" and then "Idle from 0.50 s": a run ends where the first block
    // outside it starts.
    for (const auto& block : rendering.blocks)
    {
        if (block.state == sustain && previous != sustain)
            sustainStart = block.startSeconds;
        if (block.state != sustain && previous == sustain)
            std::cout << "  Sustain " << juce::String (sustainStart, 2) << " s .. "
                      << juce::String (block.startSeconds, 2) << " s\n";
        if (block.state == idle && previous != idle)
            std::cout << "  Idle from " << juce::String (block.startSeconds, 2) << " s\n";
        previous = block.state;
    }
    // A Sustain that lasts to the final block has no later block to close it in the loop, so it is
    // closed here.
    if (previous == sustain)
        std::cout << "  Sustain " << juce::String (sustainStart, 2) << " s .. end\n";
}

// Returns the exit code for success and reports failure by throwing, which main turns into a
// message. Paths are checked before the render and files are written after it, so a failed render
// leaves no new output files.
int run (const std::vector<std::string>& arguments)
{
    // Not const, because the demo branch fills in the output paths later.
    auto options = parseCommandLine (arguments);
    if (options.showHelp)
    {
        std::cout << usageText() << "\n" << describeProgramsAndParameters();
        return 0;
    }

    // The parameter state runs a timer, which needs JUCE's message machinery.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    // Settings first: a typo in a parameter fails before anything is read or written.
    const int programIndex = options.program ? findProgram (*options.program) : -1;
    // Declared after juceRuntime so that it is destroyed first, while the message machinery its
    // timer needs is still alive.
    plugin::PluginProcessor processor;
    // The program goes in before the single settings, so a setting overrides the program's value;
    // the other order would let the program wipe it out.
    if (programIndex >= 0)
        processor.setCurrentProgram (programIndex);
    for (const auto& [id, value] : options.settings)
        applySetting (processor, id, value, std::cerr);

    MonoSignal input;
    std::vector<PhraseMark> marks;
    std::string title;
    if (options.isDemo())
    {
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("out");
        // The folder has to exist before the checks below, because checkWritable refuses a path
        // whose parent folder is missing. A folder that is already there counts as success.
        if (!folder.createDirectory())
            throw RenderError ("cannot create the folder '" + folder.getFullPathName().toStdString() + "'");
        // The demo sets its output path in any case, but telemetry and plot paths only where none
        // was given, so a demo writes both of those files too.
        options.outputPath = "out/demo-output.wav";
        if (options.telemetryPath.empty())
            options.telemetryPath = "out/demo-telemetry.csv";
        if (options.plotPath.empty())
            options.plotPath = "out/demo-plot.png";
        checkOutputPaths (options);
        // The demo input is not part of the options, so checkOutputPaths does not cover it.
        checkWritable ("out/demo-di.wav", "the demo input");

        auto phrase = makeDemoPhrase();
        input = std::move (phrase.signal);
        marks = std::move (phrase.marks);
        title = "Tolvane demo: synthesised DI guitar phrase";
    }
    else
    {
        checkOutputPaths (options);
        input = readFirstChannel (fileFor (options.inputPath));
        title = "Tolvane: " + fileFor (options.inputPath).getFileName().toStdString();
    }

    ProgressBar progress ("rendering", input.seconds());
    const auto rendering = renderOffline (processor, input, options.blockSize,
                                          [&progress] (double fraction) { progress.update (fraction); });
    // Ends the bar's line before anything else is printed. If the render throws, the destructor
    // does this instead.
    progress.finish();

    const auto subtitle = juce::String (input.seconds(), 2).toStdString() + " s at "
                          + juce::String (input.sampleRate, 0).toStdString() + " Hz, block "
                          + std::to_string (options.blockSize) + ", " + describeSettings (options, programIndex);

    // Collects the paths in writing order for the demo's list; a path goes in only after its
    // writer has returned.
    std::vector<std::string> written;
    if (options.isDemo())
    {
        writeMonoFloatWav (fileFor ("out/demo-di.wav"), input, "the demo input");
        written.push_back ("out/demo-di.wav");
    }
    writeMonoFloatWav (fileFor (options.outputPath), rendering.output, "OUTPUT");
    written.push_back (options.outputPath);
    if (!options.telemetryPath.empty())
    {
        writeTelemetryCsv (fileFor (options.telemetryPath), rendering);
        written.push_back (options.telemetryPath);
    }
    if (!options.plotPath.empty())
    {
        writePlot (fileFor (options.plotPath), { input, rendering, title, subtitle, marks });
        written.push_back (options.plotPath);
    }

    if (options.isDemo())
    {
        std::cout << "Tolvane demo (" << subtitle << ")\n";
        printStateSummary (rendering);
        std::cout << "Wrote:\n";
        for (const auto& path : written)
            std::cout << "  " << fileFor (path).getFullPathName() << "\n";
    }
    return 0;
}
} // namespace

// Exit code 0 covers a finished run and the help text; both handlers print to stderr and fall
// through to 1.
int main (int argc, char* argv[])
{
    const std::vector<std::string> arguments (argv + 1, argv + argc);
    try
    {
        return run (arguments);
    }
    catch (const RenderError& error)
    {
        std::cerr << "tolvane-render: error: " << error.what() << "\n";
    }
    catch (const std::exception& error)
    {
        std::cerr << "tolvane-render: error: " << error.what() << "\n";
    }
    return 1;
}
