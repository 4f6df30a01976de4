// Runs the benchmarks with JUCE's message manager set up, as a host would have it for the processor.
#include "BenchSummary.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstring>

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // The summaries are for people; a machine-readable run gets the library's output alone.
    bool consoleOutput = true;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], "--benchmark_format=", 19) == 0 && std::strcmp (argv[i] + 19, "console") != 0)
            consoleOutput = false;

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    if (consoleOutput)
        std::printf ("sizeof (PluginProcessor) = %zu bytes\n", sizeof (feedback::plugin::PluginProcessor));
    benchmark::RunSpecifiedBenchmarks();
    if (consoleOutput)
    {
        feedback::bench::printPitchSummary();
        feedback::bench::printProcessorSummary();
    }
    benchmark::Shutdown();
    return 0;
}
