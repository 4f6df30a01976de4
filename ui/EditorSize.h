// The editor's size the user chooses on the panel, kept in a settings file of the user's for every later
// opening and start, in every format. A host's own scale is applied by the host's wrapper on top of it.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>

namespace feedback::ui
{
inline constexpr int editorWidth = 900;
inline constexpr int editorHeight = 406;

// The sizes the panel offers, in percent of the editor's 900 x 406.
inline constexpr std::array<int, 3> editorSizes{ 100, 150, 200 };
inline constexpr int defaultEditorSize = 100;

bool isEditorSize (int percent) noexcept;

class EditorSizeSetting
{
public:
    // $XDG_CONFIG_HOME/Tolvane/Editor.settings on Linux, by default ~/.config/Tolvane/Editor.settings (the
    // user's application data folder elsewhere).
    static juce::File defaultFile();

    explicit EditorSizeSetting (juce::File fileToUse = defaultFile());

    // The size last stored, or the default when none (or none that the panel offers) is kept.
    int load() const;

    // Keeps a size the panel offers; anything else is ignored.
    void store (int percent) const;

private:
    juce::File file;
};
} // namespace feedback::ui
