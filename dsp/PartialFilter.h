// One resonant partial: a trapezoidal (zero-delay-feedback) state-variable band-pass at unity peak gain,
// whose tuning glides over about 8 ms so retuning once per block does not click.
#pragma once

#include <algorithm>
#include <cmath>

namespace feedback::dsp
{
class PartialFilter
{
public:
    // Clears the integrators; the tuning stays.
    void reset() noexcept
    {
        ic1eq = 0.0f;
        ic2eq = 0.0f;
    }

    // Retunes to frequencyHz (confined to 10 Hz .. 0.45 x sampleRate) with the given Q (at least 0.1).
    // The very first tuning takes effect at once; later ones glide.
    void setFrequency (float frequencyHz, float q, double sampleRate) noexcept
    {
        const auto srf = static_cast<float> (sampleRate);
        const auto highest = 0.45f * srf;
        const auto fc = frequencyHz > highest ? highest : std::max (frequencyHz, 10.0f);

        targetG = std::tan (fc * pi * (1.0f / srf));
        targetK = 1.0f / std::max (q, 0.1f);
        glideCoefficient = 1.0f - std::exp (-124.99999f / srf);

        if (!initialised)
        {
            g = targetG;
            k = targetK;
            initialised = true;
        }
    }

    // One sample; returns the band-pass output scaled by k (unity gain at the centre frequency).
    float process (float x) noexcept
    {
        glide (g, k, targetG, targetK, glideCoefficient);
        return bandPass (x, coefficientsFor (g, k), k, ic1eq, ic2eq);
    }

    // The filter's maths for one filter (Value = float) or several side by side (FloatLanes), so that both
    // compute the same bits.
    template <typename Value>
    struct Coefficients
    {
        Value a1, a2, a3;
    };

    template <typename Value>
    static void glide (Value& g, Value& k, const Value& targetG, const Value& targetK,
                       const Value& glideCoefficient) noexcept
    {
        g += (targetG - g) * glideCoefficient;
        k += (targetK - k) * glideCoefficient;
    }

    template <typename Value>
    static Coefficients<Value> coefficientsFor (const Value& g, const Value& k) noexcept
    {
        const Value a1 = 1.0f / (1.0f + g * (g + k));
        const Value a2 = g * a1;
        return { a1, a2, g * a2 };
    }

    template <typename Value>
    static Value bandPass (float x, const Coefficients<Value>& c, const Value& k, Value& ic1eq, Value& ic2eq) noexcept
    {
        const Value d = x - ic2eq;
        const Value bp = c.a1 * ic1eq + c.a2 * d;
        const Value lp = ic2eq + c.a2 * ic1eq + c.a3 * d;

        ic1eq = 2.0f * bp - ic1eq;
        ic2eq = 2.0f * lp - ic2eq;

        return k * bp;
    }

    float getG() const noexcept
    {
        return g;
    }
    float getK() const noexcept
    {
        return k;
    }
    float getTargetG() const noexcept
    {
        return targetG;
    }
    float getTargetK() const noexcept
    {
        return targetK;
    }
    bool isInitialised() const noexcept
    {
        return initialised;
    }

    // Centre frequency in Hz that a coefficient g stands for at the given rate (inverse of the tuning).
    static float frequencyForCoefficient (float coefficient, double sampleRate) noexcept
    {
        return static_cast<float> (std::atan (static_cast<double> (coefficient)) * sampleRate / 3.14159265358979323846);
    }

private:
    friend class PartialFilterLanes; // four of these side by side, handing each lane out as one of these

    static constexpr float pi = 3.14159265358979323846f;

    float g = 0.1f;
    float k = 1.0f;
    float targetG = 0.1f;
    float targetK = 1.0f;
    float glideCoefficient = 1.0f;
    bool initialised = false;
    float ic1eq = 0.0f;
    float ic2eq = 0.0f;
};
} // namespace feedback::dsp
