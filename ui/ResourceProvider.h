// Serves the editor page and its assets from the resources compiled into the module.
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

namespace feedback::ui
{
// Answers a browser request under the resource-provider root: one leading "/" is dropped, the empty
// path means "index.html", and the rest must equal a compiled-in file name exactly. Allocates.
std::optional<juce::WebBrowserComponent::Resource> provideResource (const juce::String& path);

// MIME type for a file extension given without the dot, in any letter case.
const char* mimeTypeForExtension (const juce::String& extension);
} // namespace feedback::ui
