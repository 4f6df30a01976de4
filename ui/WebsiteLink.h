// Opens the publisher's web address in the system browser when the page asks for it, and nothing else.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace feedback::ui
{
// The address behind the about box's "Website" link: the company website the plug-in is built with.
inline constexpr const char* publisherWebsite = JucePlugin_ManufacturerWebsite;

// The page event that asks for the publisher's address, with the payload {"url": address}.
inline constexpr const char* openWebsiteEvent = "openWebsite";

// The web view swallows the page's new-window requests, so the page asks the native side instead. Only the
// publisher's exact address is opened: the page never gets to open any other URL on its own say-so.
class WebsiteLink
{
public:
    using Launcher = std::function<bool (const juce::URL&)>;

    // The launcher opens a URL outside the plug-in; by default the system browser.
    explicit WebsiteLink (Launcher launcherToUse = [] (const juce::URL& url) { return url.launchInDefaultBrowser(); });

    // Message thread. True when the payload names exactly the publisher's address and it was opened.
    bool open (const juce::var& payload) const;

private:
    Launcher launcher;
};
} // namespace feedback::ui
