// What the X server shows in an area of the screen, read with ImageMagick's import: for the tests that check
// that the editor's page is drawn where it should be, and as it should be.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

namespace feedback::test
{
// The number of distinct colours in the area: a drawn panel has thousands, an empty window a handful.
inline juce::StringArray importArea (juce::Rectangle<int> area)
{
    return { "import",
             "-window",
             "root",
             "-crop",
             juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+" + juce::String (area.getX())
                 + "+" + juce::String (area.getY()),
             "+repage" };
}

inline int coloursOnScreen (juce::Rectangle<int> area)
{
    juce::ChildProcess import;
    auto command = importArea (area);
    command.addArray ({ "-format", "%k", "info:" });
    if (!import.start (command, juce::ChildProcess::wantStdOut))
        return -1;
    const auto output = import.readAllProcessOutput();
    return import.waitForProcessToFinish (60000) && import.getExitCode() == 0 ? output.trim().getIntValue() : -1;
}

// Saves the area as a PNG file; true once written.
inline bool saveScreenArea (juce::Rectangle<int> area, const juce::File& file)
{
    juce::ChildProcess import;
    auto command = importArea (area);
    command.addArray ({ "-strip", file.getFullPathName() }); // no time stamps: equal pictures, equal files
    return import.start (command, 0) && import.waitForProcessToFinish (60000) && import.getExitCode() == 0
           && file.existsAsFile();
}
} // namespace feedback::test
