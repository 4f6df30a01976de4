// The editor's resource provider and MIME table: what the browser view is served, and what it is not.
#include "ui/ResourceProvider.h"

#include <gtest/gtest.h>

namespace feedback::test
{
// Holds what the page server hands out to the files in a folder on disk. A request path goes into
// ui::provideResource, and the optional it returns must hold the named file's exact bytes and MIME
// type, or be empty for a path that is not served. The expected bytes are read from pageFolder at
// run time, so no file content is written down here. The table of MIME types is tested apart from
// that, by extension.
static juce::File pageFolder()
{
    return juce::File (TOLVANE_PAGE_FOLDER);
}

struct ServedCase
{
    const char* path;
    const char* fileName;
    const char* mimeType;
};

TEST (ResourceProvider, ServesEachAssetWithItsBytesAndType)
{
    const ServedCase cases[] = {
        { "/", "index.html", "text/html" },
        { "", "index.html", "text/html" },
        { "index.html", "index.html", "text/html" },
        { "/index.html", "index.html", "text/html" },
        { "/tweaks-panel.jsx", "tweaks-panel.jsx", "text/javascript" },
        { "/react.production.min.js", "react.production.min.js", "text/javascript" },
        { "/react-dom.production.min.js", "react-dom.production.min.js", "text/javascript" },
        { "/babel.min.js", "babel.min.js", "text/javascript" },
        { "/bg.png", "bg.png", "image/png" },
        { "/bg-adv.png", "bg-adv.png", "image/png" },
        { "/knob.png", "knob.png", "image/png" },
    };

    for (const auto& c : cases)
    {
        const auto resource = ui::provideResource (c.path);
        ASSERT_TRUE (resource.has_value()) << c.path;
        EXPECT_EQ (resource->mimeType, c.mimeType) << c.path;

        juce::MemoryBlock expected;
        ASSERT_TRUE (pageFolder().getChildFile (c.fileName).loadFileAsData (expected)) << c.fileName;
        // memcmp below reads expected.getSize() bytes from both blocks, so a difference in length
        // has to end the test first.
        ASSERT_EQ (resource->data.size(), expected.getSize()) << c.path;
        EXPECT_EQ (std::memcmp (resource->data.data(), expected.getData(), expected.getSize()), 0) << c.path;
    }
}

TEST (ResourceProvider, ServesNothingElse)
{
    // Near misses of served paths: a doubled slash, other letter case, a dot segment, a query, a
    // fragment, a leading space. Paths are matched as they come, without being normalised, and
    // "index" gets no extension added.
    const char* paths[] = {
        "//index.html",   "/INDEX.HTML",     "/Index.html",     "/style.css", "/web/index.html", "/./index.html",
        "/../index.html", "/index.html?x=1", "/index.html#top", "index",      "/bg.PNG",         " /index.html",
    };

    for (const auto* path : paths)
        EXPECT_FALSE (ui::provideResource (path).has_value()) << path;
}

TEST (MimeTypes, ByExtensionInAnyCase)
{
    // The extension comes without its dot, so ".png" falls to the octet-stream default like an
    // unknown or empty one.
    const std::pair<const char*, const char*> cases[] = {
        { "html", "text/html" },
        { "htm", "text/html" },
        { "js", "text/javascript" },
        { "jsx", "text/javascript" },
        { "css", "text/css" },
        { "json", "application/json" },
        { "svg", "image/svg+xml" },
        { "png", "image/png" },
        { "PNG", "image/png" },
        { "jpg", "image/jpeg" },
        { "JPEG", "image/jpeg" },
        { "ico", "image/vnd.microsoft.icon" },
        { "txt", "application/octet-stream" },
        { "", "application/octet-stream" },
        { ".png", "application/octet-stream" },
    };

    for (const auto& [extension, mimeType] : cases)
        EXPECT_STREQ (ui::mimeTypeForExtension (extension), mimeType) << "'" << extension << "'";
}
} // namespace feedback::test
