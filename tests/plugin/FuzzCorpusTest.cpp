// Replays every input kept under fuzz/corpus through the same entry as its fuzz target: the seeds and every
// input that once broke something stay checked in the ordinary test run.
#include "fuzz/FuzzEntries.h"

#include <gtest/gtest.h>

namespace feedback::test
{
namespace
{
    using Entry = bool (*) (const std::uint8_t*, std::size_t);

    struct CorpusCase
    {
        const char* folder;
        Entry entry;
    };

    // From the build's own record of the source folder: __FILE__ can be relative (ccache rewrites paths under
    // its base folder), and CTest runs the tests from another folder.
    juce::File corpusFolder (const char* name)
    {
        return juce::File (TOLVANE_FUZZ_CORPUS_FOLDER).getChildFile (name);
    }
} // namespace

TEST (FuzzCorpus, EveryKeptInputStillPasses)
{
    const CorpusCase cases[] = {
        { "state", fuzz::restoreState },
        { "resource", fuzz::provideResourceForPath },
        { "process", fuzz::processSession },
    };

    for (const auto& c : cases)
    {
        const auto folder = corpusFolder (c.folder);
        ASSERT_TRUE (folder.isDirectory()) << folder.getFullPathName();
        const auto files = folder.findChildFiles (juce::File::findFiles, false);
        EXPECT_FALSE (files.isEmpty()) << c.folder;

        for (const auto& file : files)
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes));
            EXPECT_TRUE (c.entry (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize()))
                << c.folder << "/" << file.getFileName();
        }
    }
}
} // namespace feedback::test
