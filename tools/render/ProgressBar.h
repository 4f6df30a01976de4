// A one-line progress bar on stderr, shown only where a person is watching a terminal.
#pragma once

#include <string>

namespace feedback::render
{
class ProgressBar
{
public:
    // Enabled when stderr is a terminal and the input is long enough to wait for.
    ProgressBar (std::string label, double inputSeconds);
    ~ProgressBar();

    void update (double fraction);
    void finish();

    bool isEnabled() const
    {
        return enabled;
    }

    static constexpr double shortestInputSeconds = 5.0;

private:
    std::string label;
    bool enabled = false;
    bool finished = false;
    int lastPercent = -1;
};
} // namespace feedback::render
