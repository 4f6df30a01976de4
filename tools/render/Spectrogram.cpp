// A plain radix-2 FFT: the plot needs a few thousand frames, so nothing fancier is worth a dependency.
#include "Spectrogram.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace feedback::render
{
namespace
{
    void fftInPlace (std::vector<std::complex<double>>& data)
    {
        const size_t n = data.size();
        for (size_t i = 1, j = 0; i < n; ++i)
        {
            size_t bit = n >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap (data[i], data[j]);
        }
        for (size_t length = 2; length <= n; length <<= 1)
        {
            const double angle = -2.0 * std::numbers::pi / static_cast<double> (length);
            const std::complex<double> step (std::cos (angle), std::sin (angle));
            for (size_t i = 0; i < n; i += length)
            {
                std::complex<double> w (1.0, 0.0);
                for (size_t k = 0; k < length / 2; ++k)
                {
                    const auto even = data[i + k];
                    const auto odd = data[i + k + length / 2] * w;
                    data[i + k] = even + odd;
                    data[i + k + length / 2] = even - odd;
                    w *= step;
                }
            }
        }
    }
} // namespace

Spectrogram computeSpectrogram (const MonoSignal& signal, int columns)
{
    Spectrogram result;
    result.columns = std::max (columns, 1);

    size_t fftSize = 256;
    while (static_cast<double> (fftSize) < 0.085 * signal.sampleRate)
        fftSize <<= 1;

    result.bins = static_cast<int> (fftSize / 2 + 1);
    result.binHz = signal.sampleRate / static_cast<double> (fftSize);
    result.magnitudesDb.assign (static_cast<size_t> (result.columns) * static_cast<size_t> (result.bins), -200.0f);

    std::vector<double> window (fftSize);
    double windowSum = 0.0;
    for (size_t i = 0; i < fftSize; ++i)
    {
        window[i] =
            0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * static_cast<double> (i) / static_cast<double> (fftSize));
        windowSum += window[i];
    }

    std::vector<std::complex<double>> frame (fftSize);
    const auto length = static_cast<double> (signal.samples.size());
    for (int column = 0; column < result.columns; ++column)
    {
        const auto centre = static_cast<long> ((column + 0.5) / result.columns * length);
        const long first = centre - static_cast<long> (fftSize / 2);
        for (size_t i = 0; i < fftSize; ++i)
        {
            const long index = first + static_cast<long> (i);
            const double sample = index >= 0 && index < static_cast<long> (signal.samples.size())
                                      ? static_cast<double> (signal.samples[static_cast<size_t> (index)])
                                      : 0.0;
            frame[i] = { sample * window[i], 0.0 };
        }
        fftInPlace (frame);

        for (int bin = 0; bin < result.bins; ++bin)
        {
            // Amplitude of a sine: 2 |X| / sum(window); dB relative to full scale.
            const double amplitude = 2.0 * std::abs (frame[static_cast<size_t> (bin)]) / windowSum;
            const auto db = static_cast<float> (20.0 * std::log10 (amplitude + 1.0e-10));
            result.magnitudesDb[static_cast<size_t> (column) * static_cast<size_t> (result.bins)
                                + static_cast<size_t> (bin)] = db;
            result.peakDb = std::max (result.peakDb, db);
        }
    }
    return result;
}
} // namespace feedback::render
