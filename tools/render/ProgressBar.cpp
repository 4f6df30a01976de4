// Redraws the bar in place with a carriage return; a final newline leaves the terminal clean.
#include "ProgressBar.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace feedback::render
{
ProgressBar::ProgressBar (std::string labelText, double inputSeconds) :
    label (std::move (labelText)), enabled (isatty (STDERR_FILENO) != 0 && inputSeconds >= shortestInputSeconds)
{
}

// Ends a bar left open when rendering throws, so the error message starts on a line of its own.
ProgressBar::~ProgressBar()
{
    finish();
}

void ProgressBar::update (double fraction)
{
    if (!enabled || finished)
        return;

    const int percent = static_cast<int> (std::clamp (fraction, 0.0, 1.0) * 100.0);
    // Redraws only when the whole percentage changes. lastPercent starts at -1, so 0 % is drawn
    // too.
    if (percent == lastPercent)
        return;
    lastPercent = percent;

    constexpr int width = 40;
    // Integer division rounds down: 99 % fills 39 of 40 places, and only 100 % fills the bar.
    const int filled = percent * width / 100;
    std::string bar (static_cast<size_t> (filled), '#');
    bar.append (static_cast<size_t> (width - filled), '-');
    std::fprintf (stderr, "\r%s [%s] %3d%%", label.c_str(), bar.c_str(), percent);
    std::fflush (stderr);
}

void ProgressBar::finish()
{
    if (!enabled || finished)
        return;
    finished = true;
    // A bar that was never drawn needs no newline.
    if (lastPercent >= 0)
    {
        std::fputc ('\n', stderr);
        std::fflush (stderr);
    }
}
} // namespace feedback::render
