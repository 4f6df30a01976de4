// The Standalone app: JUCE's own window, audio settings and saved state. The input stays muted, as in JUCE's
// own app, until the user unmutes it: on a laptop the default input is the built-in microphone beside the
// speakers, and an unmuted first start would howl. The window says so in a line above the editor, with a
// button to the audio settings; the user's choice is kept in the settings file and used on every later start.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace feedback::standalone
{
namespace
{
    juce::PropertiesFile::Options settingsFileOptions()
    {
        // The same file as JUCE's default Standalone app, so settings saved before are kept.
        juce::PropertiesFile::Options options;
        options.applicationName = JucePlugin_Name;
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        return options;
    }
} // namespace

class StandaloneApp final : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        properties.setStorageParameters (settingsFileOptions());
    }

    const juce::String getApplicationName() override
    {
        return JucePlugin_Name;
    }

    const juce::String getApplicationVersion() override
    {
        return JucePlugin_VersionString;
    }

    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }

    void anotherInstanceStarted (const juce::String&) override
    {
    }

    void initialise (const juce::String&) override
    {
        auto holder = std::make_unique<juce::StandalonePluginHolder> (properties.getUserSettings(), false);

        // Without a display the plug-in still plays, as in JUCE's own app.
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            windowlessHolder = std::move (holder);
            return;
        }

        const auto background =
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        window = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(), background, std::move (holder));
        window->setVisible (true);
    }

    void shutdown() override
    {
        windowlessHolder = nullptr;
        window = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (windowlessHolder != nullptr)
            windowlessHolder->savePluginState();
        if (window != nullptr)
            window->pluginHolder->savePluginState();

        // An open dialog closes first; the quit is asked again once it has.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
            return;
        }
        quit();
    }

private:
    juce::ApplicationProperties properties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    std::unique_ptr<juce::StandalonePluginHolder> windowlessHolder;
};
} // namespace feedback::standalone

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new feedback::standalone::StandaloneApp();
}
