// The last step of every sample: dry/wet cross-fade, output gain and a soft limit at 1.5.
#pragma once

#include <cmath>

namespace feedback::plugin
{
// 0.6666667f is the float nearest 2/3 and 1.5 its reciprocal: small signals pass at unity gain
// and the result never exceeds 1.5 in magnitude.
inline float outputStage (float dry, float wet, float mix, float gain) noexcept
{
    return 1.5f * std::tanh ((dry * (1.0f - mix) + wet * mix) * gain * 0.6666667f);
}
} // namespace feedback::plugin
