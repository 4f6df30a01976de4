// tolvane-report run as `make report` runs it, cut down to one phrase through one program.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdio>
#include <string>

namespace
{
TEST (ReportTool, QuickRunWritesThePlotThePageAndTheTable)
{
    const juce::TemporaryFile temporary;
    const auto folder = temporary.getFile();
    ASSERT_TRUE (folder.createDirectory());

    const std::string command = std::string (TOLVANE_REPORT_PATH) + " --quick --out '"
                                + folder.getFullPathName().toStdString() + "' 2>/dev/null";
    std::string console;
    FILE* pipe = popen (command.c_str(), "r");
    ASSERT_NE (pipe, nullptr);
    char chunk[4096];
    while (const auto count = std::fread (chunk, 1, sizeof (chunk), pipe))
        console.append (chunk, count);
    const int status = pclose (pipe);
    EXPECT_EQ (status, 0) << console;

    const auto page = folder.getChildFile ("index.html").loadFileAsString();
    EXPECT_TRUE (page.contains ("<table>")) << page;
    EXPECT_TRUE (page.contains ("Natural Sustain"));
    const auto plots = folder.findChildFiles (juce::File::findFiles, false, "*.png");
    ASSERT_EQ (plots.size(), 1);
    EXPECT_TRUE (page.contains (plots[0].getFileName()));

    // The console shows the same table, with a verdict for the row.
    EXPECT_NE (console.find ("start peak / silent floor"), std::string::npos) << console;
    EXPECT_NE (console.find ("Natural Sustain"), std::string::npos) << console;
    EXPECT_NE (console.find ("looks right"), std::string::npos) << console;
    folder.deleteRecursively();
}
} // namespace
