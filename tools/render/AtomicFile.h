// Writes a file completely or not at all: into a temporary file in the same folder, then renamed over the target.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace feedback::render
{
// `write` fills the stream and returns false on failure. Throws RenderError (naming `what`) if the folder is
// missing, the stream cannot be written or the rename fails; the target is then left as it was.
void writeFileAtomically (const juce::File& target, const char* what,
                          const std::function<bool (juce::FileOutputStream&)>& write);
} // namespace feedback::render
