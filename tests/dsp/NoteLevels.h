// How loud a note is against a DI's floor, measured as a listener would: RMS over 50 ms windows.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace feedback::testing
{
inline double rmsDb (const std::vector<float>& signal, std::size_t from, std::size_t length)
{
    double sum = 0.0;
    for (std::size_t n = from; n < from + length; ++n)
        sum += static_cast<double> (signal[n]) * signal[n];
    return 10.0 * std::log10 (sum / static_cast<double> (length) + 1e-30);
}

// When the note alone, measured in 50 ms windows, first falls to the floor's level plus marginDb after its
// loudest moment; a huge time when it never does.
inline double secondsWhenNoteFallsTo (const std::vector<float>& note, double startSeconds, double floorRmsDb,
                                      double marginDb, double sampleRate)
{
    const auto window = static_cast<std::size_t> (0.05 * sampleRate);
    std::size_t loudest = 0;
    for (std::size_t from = 0; from + window <= note.size(); from += window)
        if (rmsDb (note, from, window) > rmsDb (note, loudest, window))
            loudest = from;
    for (std::size_t from = loudest; from + window <= note.size(); from += window)
        if (rmsDb (note, from, window) <= floorRmsDb + marginDb)
            return startSeconds + static_cast<double> (from + window) / sampleRate;
    return 1.0e9;
}
} // namespace feedback::testing
