// Temporary file and rename, so a failed or interrupted run never leaves a half-written file behind.
#include "AtomicFile.h"

#include "RenderError.h"

namespace feedback::render
{
void writeFileAtomically (const juce::File& target, const char* what,
                          const std::function<bool (juce::FileOutputStream&)>& write)
{
    const auto fail = [&] (const juce::String& reason)
    {
        throw RenderError (
            (juce::String ("cannot write ") + what + " '" + target.getFullPathName() + "': " + reason).toStdString());
    };

    if (target.isDirectory())
        fail ("it is a folder");
    if (!target.getParentDirectory().isDirectory())
        fail ("the folder does not exist");

    // A hidden name in the target's own folder, so the final rename never crosses file systems.
    const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream stream (temporary.getFile());
        if (!stream.openedOk())
            fail (stream.getStatus().getErrorMessage().isNotEmpty() ? stream.getStatus().getErrorMessage()
                                                                    : juce::String ("cannot create a file there"));
        if (!write (stream))
            fail ("writing failed");
        stream.flush();
        if (stream.getStatus().failed())
            fail (stream.getStatus().getErrorMessage());
    }

    if (!temporary.overwriteTargetFileWithTemporary())
        fail ("cannot replace the file");
}
} // namespace feedback::render
