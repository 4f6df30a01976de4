// How the report writes its figures, the same in the table, the verdicts and the legend.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace feedback::report
{
// The cell of a column the phrase has nothing for.
inline const std::string notApplicable = "—";

inline std::string fixed (double value, int decimals)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.*f", decimals, value);
    return text;
}

// Seconds with two decimals, or "never" for a time that did not come.
inline std::string secondsText (double seconds)
{
    return std::isinf (seconds) ? "never" : fixed (seconds, 2) + " s";
}

inline std::string decibelsText (double decibels)
{
    return fixed (decibels, 1) + " dB";
}

// A level in dBFS; the report's floor for silence shows as such.
inline std::string levelText (double dbfs)
{
    return dbfs <= -100.0 ? "silent" : fixed (dbfs, 1) + " dBFS";
}

// A share from 0 to 1 as a whole percentage.
inline std::string percentText (double share)
{
    return fixed (100.0 * share, 0) + " %";
}

inline std::string centsText (double cents)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%+.0f cents", std::round (cents) + 0.0); // + 0.0: no "-0"
    return text;
}
} // namespace feedback::report
