// Resource lookups by exact file name, with MIME types by extension.
#include "ui/ResourceProvider.h"

#include <BinaryData.h>

#include <cstring>
#include <string>
#include <unordered_map>

namespace feedback::ui
{
// Lower-cases the extension before the lookup, so "PNG" finds "png"; an unlisted or empty
// extension falls back to generic binary. The returned pointer is to a string literal, so callers
// never free it.
const char* mimeTypeForExtension (const juce::String& extension)
{
    static const std::unordered_map<std::string, const char*> mimeTypes{
        { "html", "text/html" },
        { "htm", "text/html" },
        { "js", "text/javascript" },
        { "jsx", "text/javascript" },
        { "css", "text/css" },
        { "json", "application/json" },
        { "svg", "image/svg+xml" },
        { "png", "image/png" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "ico", "image/vnd.microsoft.icon" },
    };

    const auto found = mimeTypes.find (extension.toLowerCase().toStdString());
    return found != mimeTypes.end() ? found->second : "application/octet-stream";
}

std::optional<juce::WebBrowserComponent::Resource> provideResource (const juce::String& path)
{
    // No normalisation: sub-folders, "..", queries and fragments never match a file name.
    auto fileName = path.startsWithChar ('/') ? path.substring (1) : path;
    // Both "" and "/" end up here, since the slash is already gone.
    if (fileName.isEmpty())
        fileName = "index.html";

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        // The two BinaryData arrays run in parallel: index i matches on the original file name,
        // then gives the resource name that getNamedResource expects.
        if (fileName != juce::String::fromUTF8 (BinaryData::originalFilenames[i]))
            continue;

        int size = 0;
        const auto* bytes = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        if (bytes == nullptr)
            return std::nullopt;

        // The resource owns its bytes in a vector, so the compiled-in data is copied; size was
        // filled in by getNamedResource.
        std::vector<std::byte> data (static_cast<size_t> (size));
        std::memcpy (data.data(), bytes, data.size());

        const auto lastDot = fileName.lastIndexOfChar ('.');
        // "app.min.js" has its last dot at 7, giving "js". Without a dot, the whole name is looked
        // up as the extension.
        const auto extension = lastDot >= 0 ? fileName.substring (lastDot + 1) : fileName;
        return juce::WebBrowserComponent::Resource{ std::move (data), mimeTypeForExtension (extension) };
    }

    return std::nullopt;
}
} // namespace feedback::ui
