// The end of an editor benchmark's main: the benchmarks given on the command line, run with JUCE set up.
#pragma once

#include <benchmark/benchmark.h>

namespace feedback::bench
{
inline int runBenchmarks (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
} // namespace feedback::bench
