// What the X server shows in an area of the screen, read with ImageMagick's import: for the tests that check
// that the editor's page is drawn where it should be.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

namespace feedback::test
{
// The number of distinct colours in the area: a drawn panel has thousands, an empty window a handful.
inline int coloursOnScreen (juce::Rectangle<int> area)
{
    juce::ChildProcess import;
    const juce::StringArray command{ "import",
                                     "-window",
                                     "root",
                                     "-crop",
                                     juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+"
                                         + juce::String (area.getX()) + "+" + juce::String (area.getY()),
                                     "+repage",
                                     "-format",
                                     "%k",
                                     "info:" };
    if (!import.start (command, juce::ChildProcess::wantStdOut))
        return -1;
    const auto output = import.readAllProcessOutput();
    return import.waitForProcessToFinish (60000) && import.getExitCode() == 0 ? output.trim().getIntValue() : -1;
}
} // namespace feedback::test
