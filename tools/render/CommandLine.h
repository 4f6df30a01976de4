// Reads the renderer's command line into options; rejects anything it does not understand.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace feedback::render
{
struct RenderOptions
{
    std::string inputPath;  // empty: render the built-in demo
    std::string outputPath; // empty only for the demo
    std::optional<std::string> program;
    std::vector<std::pair<std::string, std::string>> settings; // --set id=value, in command-line order
    int blockSize = 512;
    std::string telemetryPath;
    std::string plotPath;
    bool showHelp = false;

    bool isDemo() const
    {
        return inputPath.empty();
    }
};

inline constexpr int largestBlockSize = 65536;

// Throws RenderError with a one-line message for an unknown option, a missing value, a bad --block or a
// wrong number of file arguments.
RenderOptions parseCommandLine (const std::vector<std::string>& arguments);

std::string usageText();
} // namespace feedback::render
