# Script-mode check of the editor's web view settings: WebView2, statically linked, on Windows only. The
# Windows branch is evaluated by pretending to be Windows; the plug-in target as configured on this machine
# must match the branch for this machine.
#   cmake -DSOURCE_DIR=<repo> -DHOST_IS_WINDOWS=<0|1> -DTARGET_NEEDS_WEBVIEW2=<prop> -DTARGET_STATIC_LINKING=<0|1> -P this

function(expect_settings platform needs definitions)
    if(NOT "${TOLVANE_NEEDS_WEBVIEW2}" STREQUAL "${needs}"
       OR NOT "${TOLVANE_WEBVIEW_DEFINITIONS}" STREQUAL "${definitions}")
        message(FATAL_ERROR "${platform}: NEEDS_WEBVIEW2 '${TOLVANE_NEEDS_WEBVIEW2}', definitions "
                            "'${TOLVANE_WEBVIEW_DEFINITIONS}'; expected '${needs}' and '${definitions}'")
    endif()
endfunction()

set(WIN32 TRUE)
include("${SOURCE_DIR}/cmake/WebView.cmake")
expect_settings(Windows TRUE "JUCE_USE_WIN_WEBVIEW2_WITH_STATIC_LINKING=1")

unset(WIN32)
include("${SOURCE_DIR}/cmake/WebView.cmake")
expect_settings(other FALSE "")

# The configured plug-in target on this machine.
if(HOST_IS_WINDOWS)
    set(expected_needs TRUE)
    set(expected_static 1)
else()
    set(expected_needs FALSE)
    set(expected_static 0)
endif()
if(NOT "${TARGET_NEEDS_WEBVIEW2}" STREQUAL "${expected_needs}" OR NOT "${TARGET_STATIC_LINKING}" STREQUAL "${expected_static}")
    message(FATAL_ERROR "plug-in target: NEEDS_WEBVIEW2 '${TARGET_NEEDS_WEBVIEW2}', static linking "
                        "'${TARGET_STATIC_LINKING}'; expected '${expected_needs}' and '${expected_static}'")
endif()
