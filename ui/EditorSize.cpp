// The editor's chosen size in a small XML properties file.
#include "ui/EditorSize.h"

#include <algorithm>
#include <cstdlib>

namespace feedback::ui
{
namespace
{
    constexpr const char* sizeKey = "editorSize";

    juce::PropertiesFile::Options fileOptions()
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = -1;
        return options;
    }
} // namespace

bool isEditorSize (int percent) noexcept
{
    return std::find (editorSizes.begin(), editorSizes.end(), percent) != editorSizes.end();
}

juce::File EditorSizeSetting::defaultFile()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
#if JUCE_LINUX || JUCE_BSD
    // JUCE reads only ~/.config/user-dirs.dirs for this folder; the XDG base directory rule puts settings under
    // XDG_CONFIG_HOME when that is set to an absolute path.
    if (const auto* configHome = std::getenv ("XDG_CONFIG_HOME");
        configHome != nullptr && juce::File::isAbsolutePath (configHome))
        folder = juce::File (configHome);
#endif
    return folder.getChildFile ("Tolvane").getChildFile ("Editor.settings");
}

EditorSizeSetting::EditorSizeSetting (juce::File fileToUse) : file (std::move (fileToUse))
{
}

int EditorSizeSetting::load() const
{
    if (!file.existsAsFile())
        return defaultEditorSize;

    const juce::PropertiesFile properties (file, fileOptions());
    const auto percent = properties.getIntValue (sizeKey, defaultEditorSize);
    return isEditorSize (percent) ? percent : defaultEditorSize;
}

void EditorSizeSetting::store (int percent) const
{
    if (!isEditorSize (percent))
        return;

    file.getParentDirectory().createDirectory();
    juce::PropertiesFile properties (file, fileOptions());
    properties.setValue (sizeKey, percent);
    properties.saveIfNeeded();
}
} // namespace feedback::ui
