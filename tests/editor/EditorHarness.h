// The real editor on the desktop, and a message loop run until something holds: shared by the editor tests.
#pragma once

#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <chrono>
#include <functional>
#include <optional>

// JUCE runs WebKit in a child process. A program that counts as a standalone app is re-executed with
// this flag (a plug-in's .so is loaded by a helper instead), so the test binary must answer it.
extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

namespace feedback::test
{
// Call first in main: runs the web view's helper when this process was started as one (and gives its exit
// code), and otherwise makes the program count as a standalone app, so that JUCE starts the helper this way.
inline std::optional<int> runAsWebViewHelperIfAsked (int argc, char** argv)
{
    if (argc >= 2 && juce::String (argv[1]) == "--juce-gtkwebkitfork-child")
        return juce_gtkWebkitMain (argc, argv);

    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    return std::nullopt;
}

using Clock = std::chrono::steady_clock;

// Runs the message loop until the condition holds or the time is up.
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 60000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    while (Clock::now() < deadline)
    {
        if (condition())
            return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return condition();
}

class EditorWindow
{
public:
    EditorWindow()
    {
        processor.prepareToPlay (48000.0, 256);
        open();
    }

    ~EditorWindow()
    {
        close();
    }

    // Opens the editor on the desktop, as a host does when the player opens the plug-in's window.
    void open()
    {
        editor.reset (dynamic_cast<ui::PluginEditor*> (processor.createEditorIfNeeded()));
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    // Closes it as a host does: the processor lets go of the editor, then the editor is deleted.
    void close()
    {
        if (editor == nullptr)
            return;
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    // Evaluates a script in the page and waits for its result.
    juce::var evaluate (const juce::String& script)
    {
        std::optional<juce::var> result;
        editor->getBrowser().evaluateJavascript (script, [&result] (juce::WebBrowserComponent::EvaluationResult r)
                                                 { result = r.getResult() != nullptr ? *r.getResult() : juce::var(); });
        pumpUntil ([&result] { return result.has_value(); }, 30000);
        return result.value_or (juce::var());
    }

    bool waitForScript (const juce::String& script, int timeoutMs = 60000)
    {
        return pumpUntil ([&] { return static_cast<bool> (evaluate (script)); }, timeoutMs);
    }

    void setParameter (const char* id, float value)
    {
        auto* parameter = processor.parameterState.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    float parameterValue (const char* id)
    {
        return processor.parameterState.getRawParameterValue (id)->load();
    }

    bool saveScreenshot (const juce::File& file)
    {
        juce::ChildProcess xwd;
        const juce::StringArray command{
            "sh", "-c", "xwd -root -silent | convert xwd:- -crop 900x406+0+0 +repage '" + file.getFullPathName() + "'"
        };
        return xwd.start (command) && xwd.waitForProcessToFinish (20000) && xwd.getExitCode() == 0
               && file.existsAsFile();
    }

    plugin::PluginProcessor processor;
    std::unique_ptr<ui::PluginEditor> editor;
};

} // namespace feedback::test
