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

    // A copy at the lowest whole fraction of the rate that still holds `highestHz`: frames of 85 ms at the full
    // rate would cost several times the work for nothing drawn. A Blackman windowed-sinc low-pass centred on 0.45
    // of the new rate keeps what lies above it from folding into view; at 3.5 x highestHz or more, its
    // transition band (about a third of the new rate wide) begins above what is drawn.
    MonoSignal decimatedForPicture (const MonoSignal& signal, double highestHz)
    {
        const auto factor = static_cast<int> (signal.sampleRate / (3.5 * highestHz));
        if (factor < 2)
            return signal;

        const int halfLength = 8 * factor;
        const double cutoff = 0.45 / factor; // cycles per input sample
        std::vector<double> taps (static_cast<size_t> (2 * halfLength + 1));
        double tapSum = 0.0;
        for (int i = -halfLength; i <= halfLength; ++i)
        {
            const double x = 2.0 * std::numbers::pi * cutoff * i;
            const double sinc = i == 0 ? 1.0 : std::sin (x) / x;
            const double phase = std::numbers::pi * (i + halfLength) / halfLength; // 0 .. 2 pi
            const double blackman = 0.42 - 0.5 * std::cos (phase) + 0.08 * std::cos (2.0 * phase);
            taps[static_cast<size_t> (i + halfLength)] = sinc * blackman;
            tapSum += sinc * blackman;
        }

        MonoSignal decimated;
        decimated.sampleRate = signal.sampleRate / factor;
        const auto length = static_cast<long> (signal.samples.size());
        for (long centre = 0; centre < length; centre += factor)
        {
            double sum = 0.0;
            for (long i = std::max (-static_cast<long> (halfLength), -centre);
                 i <= std::min (static_cast<long> (halfLength), length - 1 - centre); ++i)
                sum += taps[static_cast<size_t> (i + halfLength)]
                       * static_cast<double> (signal.samples[static_cast<size_t> (centre + i)]);
            decimated.samples.push_back (static_cast<float> (sum / tapSum));
        }
        return decimated;
    }
} // namespace

Spectrogram computeSpectrogram (const MonoSignal& fullRateSignal, int columns, double highestHz)
{
    const auto signal = decimatedForPicture (fullRateSignal, highestHz);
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
