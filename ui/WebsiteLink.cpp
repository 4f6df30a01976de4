// Opens the publisher's web address in the system browser when the page asks for it, and nothing else.
#include "ui/WebsiteLink.h"

namespace feedback::ui
{
WebsiteLink::WebsiteLink (Launcher launcherToUse) : launcher (std::move (launcherToUse))
{
}

bool WebsiteLink::open (const juce::var& payload) const
{
    const auto* url = payload.getDynamicObject() != nullptr
                          ? payload.getDynamicObject()->getProperties().getVarPointer ("url")
                          : nullptr;
    if (url == nullptr || !url->isString() || url->toString() != publisherWebsite)
        return false;
    return launcher (juce::URL (publisherWebsite));
}
} // namespace feedback::ui
