// The about box's "Website" link: the native side opens the publisher's address, and only that.
#include "ui/WebsiteLink.h"

#include <gtest/gtest.h>

#include <vector>

namespace feedback::test
{
namespace
{
    juce::var withUrl (const juce::var& url)
    {
        // The returned var shares ownership through JUCE's reference count, so the raw new needs
        // no matching delete.
        auto* object = new juce::DynamicObject();
        object->setProperty ("url", url);
        return juce::var (object);
    }
} // namespace

TEST (WebsiteLink, OpensThePublishersAddressAndNothingElse)
{
    EXPECT_STREQ (ui::publisherWebsite, "https://kestrin.audio");

    std::vector<juce::String> opened;
    const ui::WebsiteLink link (
        [&opened] (const juce::URL& url)
        {
            // Passing true keeps any query parameters in the recorded text.
            opened.push_back (url.toString (true));
            return true;
        });

    EXPECT_TRUE (link.open (withUrl ("https://kestrin.audio")));
    EXPECT_EQ (opened, std::vector<juce::String>{ "https://kestrin.audio" });

    // The trailing slash and upper-case entries require an exact text match, while the last three
    // vary the payload's shape rather than its address.
    const juce::var refused[] = {
        withUrl ("https://kestrin.audio/"),
        withUrl ("https://kestrin.audio.example.com"),
        withUrl ("https://kestrin.audio@example.com"),
        withUrl ("http://kestrin.audio"),
        withUrl ("HTTPS://KESTRIN.AUDIO"),
        withUrl ("https://kestrin.audio/../etc/passwd"),
        withUrl ("file:///etc/passwd"),
        withUrl ("javascript:alert(1)"),
        withUrl (""),
        withUrl (42),
        withUrl (juce::var()),
        juce::var ("https://kestrin.audio"),
        juce::var (new juce::DynamicObject()),
        juce::var(),
    };
    for (const auto& payload : refused)
    {
        EXPECT_FALSE (link.open (payload)) << juce::JSON::toString (payload, true);
        // The size stays 1 from the accepted call, which catches a refusal that returns false but
        // still opens something.
        EXPECT_EQ (opened.size(), 1u) << juce::JSON::toString (payload, true);
    }
}
} // namespace feedback::test
