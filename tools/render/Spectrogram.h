// Short-time magnitude spectra of a signal, one column per plotted pixel.
#pragma once

#include "AudioFiles.h"

#include <vector>

namespace feedback::render
{
struct Spectrogram
{
    int columns = 0;
    int bins = 0; // fftSize / 2 + 1
    double binHz = 0.0;
    float peakDb = -200.0f;
    std::vector<float> magnitudesDb; // column-major: columns x bins

    float at (int column, int bin) const
    {
        return magnitudesDb[static_cast<size_t> (column) * static_cast<size_t> (bins) + static_cast<size_t> (bin)];
    }
};

// Hann-windowed frames centred on `columns` equally spaced times across the signal; about 85 ms per frame. The
// spectra reach at least `highestHz`: the signal is analysed at a fraction of its rate that still holds it.
Spectrogram computeSpectrogram (const MonoSignal& signal, int columns, double highestHz);
} // namespace feedback::render
