# The editor's web view per platform. Windows gets JUCE's WebView2 back end with the WebView2 loader linked
# statically into the module: without it JUCE quietly falls back to the old Internet Explorer control, which
# has no resource provider, and the editor stays blank. Elsewhere nothing is added (WebKitGTK on Linux).
set(TOLVANE_NEEDS_WEBVIEW2 FALSE)
set(TOLVANE_WEBVIEW_DEFINITIONS "")
if(WIN32)
    set(TOLVANE_NEEDS_WEBVIEW2 TRUE)
    set(TOLVANE_WEBVIEW_DEFINITIONS JUCE_USE_WIN_WEBVIEW2_WITH_STATIC_LINKING=1)
endif()
