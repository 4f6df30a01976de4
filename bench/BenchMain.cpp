// Runs the benchmarks with JUCE's message manager set up, as a host would have it for the processor.
#include "BenchSummary.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    std::printf ("sizeof (PluginProcessor) = %zu bytes\n", sizeof (feedback::plugin::PluginProcessor));
    benchmark::RunSpecifiedBenchmarks();
    feedback::bench::printPitchSummary();
    feedback::bench::printProcessorSummary();
    benchmark::Shutdown();
    return 0;
}
