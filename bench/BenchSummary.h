// Figures the benchmarks collect while they run, printed side by side once all of them have finished.
#pragma once

namespace feedback::bench
{
void printProcessorSummary();
void printPitchSummary();
} // namespace feedback::bench
