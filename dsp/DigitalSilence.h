// What counts as the host's digital silence rather than a DI's own floor, which never falls this low.
#pragma once

namespace feedback::dsp
{
inline constexpr float digitalSilenceLevel = 1.0e-5f; // -100 dB
} // namespace feedback::dsp
