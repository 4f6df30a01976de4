// The built Tolvane.clap's editor at its host's scale, opened by the bare CLAP host (host/RawClapHost.h) as a
// Linux DAW opens it: the gui extension's x11 API, set_scale, get_size, set_parent on an X window of the host's,
// show, and the host's event loop serving the timers and file descriptors the plug-in registered. Run by
// tests/editor/host-scale-test.sh on a display of its own, which measures the shots it leaves in
// TOLVANE_SCALE_SHOTS as CLAP-LABEL.png.
#include "host/HostScaleCases.h"
#include "host/RawClapHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace feedback::test
{
namespace
{
    using Clock = std::chrono::steady_clock;

    // The panel drawn by the page holds thousands of colours; an editor not yet drawn a handful.
    constexpr int coloursOfAPanel = 1000;

    std::string commandOutput (const std::string& command)
    {
        std::string output;
        if (FILE* pipe = popen (command.c_str(), "r"))
        {
            char buffer[256];
            while (fgets (buffer, sizeof (buffer), pipe) != nullptr)
                output += buffer;
            pclose (pipe);
        }
        return output;
    }

    std::string crop (int width, int height)
    {
        return std::to_string (width) + "x" + std::to_string (height) + "+0+0";
    }

    int coloursOnScreen (int width, int height)
    {
        return std::atoi (
            commandOutput ("import -window root -crop " + crop (width, height) + " +repage -format %k info:").c_str());
    }

    bool saveScreen (int width, int height, const std::filesystem::path& file)
    {
        return std::system (
                   ("import -window root -crop " + crop (width, height) + " +repage -strip '" + file.string() + "'")
                       .c_str())
                   == 0
               && std::filesystem::exists (file);
    }

    std::string contents (const std::filesystem::path& file)
    {
        std::ifstream in (file, std::ios::binary);
        return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    }

    // The player's size choice as the editor keeps it (its settings file under XDG_CONFIG_HOME).
    void chooseEditorSize (const std::filesystem::path& configHome, int percent)
    {
        std::filesystem::create_directories (configHome / "Tolvane");
        std::ofstream (configHome / "Tolvane" / "Editor.settings")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"editorSize\" val=\""
            << percent << "\"/>\n</PROPERTIES>\n";
    }

    // The host's side of an open editor: its X window, at the top left of the screen, and its event loop.
    class ClapEditorWindow
    {
    public:
        ClapEditorWindow (ClapInstance& instanceToShow, float scale, bool scaleBeforeShowing) :
            instance (instanceToShow), gui (instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI))
        {
            display = XOpenDisplay (nullptr);
            if (display == nullptr)
                throw std::runtime_error ("no X display");
            if (!gui.is_api_supported (plugin(), CLAP_WINDOW_API_X11, false)
                || !gui.create (plugin(), CLAP_WINDOW_API_X11, false))
                throw std::runtime_error ("no x11 editor");
            if (scaleBeforeShowing && !gui.set_scale (plugin(), scale))
                throw std::runtime_error ("set_scale refused");
            uint32_t width = 0, height = 0;
            if (!gui.get_size (plugin(), &width, &height))
                throw std::runtime_error ("get_size failed");
            window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, width, height, 0, 0, 0);
            XMapWindow (display, window);
            XSync (display, False);
            clap_window_t parent{};
            parent.api = CLAP_WINDOW_API_X11;
            parent.x11 = window;
            if (!gui.set_parent (plugin(), &parent) || !gui.show (plugin()))
                throw std::runtime_error ("set_parent or show failed");
        }

        ~ClapEditorWindow()
        {
            gui.hide (plugin());
            gui.destroy (plugin());
            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }

        ClapEditorWindow (const ClapEditorWindow&) = delete;
        ClapEditorWindow& operator= (const ClapEditorWindow&) = delete;

        bool setScale (float scale)
        {
            return gui.set_scale (plugin(), scale);
        }

        // The editor's size, as the plug-in reports it.
        std::pair<uint32_t, uint32_t> size()
        {
            uint32_t width = 0, height = 0;
            gui.get_size (plugin(), &width, &height);
            return { width, height };
        }

        // Serves the plug-in's file descriptors, timers and main-thread requests for a while, and gives the
        // host's window the size the plug-in last asked for.
        void run (int milliseconds)
        {
            const auto end = Clock::now() + std::chrono::milliseconds (milliseconds);
            while (Clock::now() < end)
            {
                std::vector<pollfd> watched;
                for (const auto& [fd, flags] : instance.host.fds)
                    watched.push_back ({ fd, static_cast<short> ((flags & CLAP_POSIX_FD_READ) != 0 ? POLLIN : 0), 0 });
                poll (watched.data(), watched.size(), 10);
                const auto& fdSupport = instance.extension<clap_plugin_posix_fd_support_t> (CLAP_EXT_POSIX_FD_SUPPORT);
                for (const auto& entry : watched)
                    if ((entry.revents & POLLIN) != 0)
                        fdSupport.on_fd (plugin(), entry.fd, CLAP_POSIX_FD_READ);

                const auto now = Clock::now();
                const auto& timerSupport = instance.extension<clap_plugin_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
                for (const auto& [id, periodMs] : std::map (instance.host.timers))
                    if (now - lastTimerRun[id] >= std::chrono::milliseconds (periodMs))
                    {
                        lastTimerRun[id] = now;
                        timerSupport.on_timer (plugin(), id);
                    }
                instance.runMainThreadCallbacks();

                if (const auto asked = std::exchange (instance.host.requestedSize, std::nullopt))
                    XResizeWindow (display, window, asked->first, asked->second);
                while (XPending (display) > 0)
                {
                    XEvent event;
                    XNextEvent (display, &event);
                }
            }
        }

        // Runs the command while the loop serves the editor; true when the command succeeded.
        bool runWhile (const std::string& command)
        {
            FILE* pipe = popen ((command + " 2>&1").c_str(), "r");
            if (pipe == nullptr)
                return false;
            const auto fd = fileno (pipe);
            for (;;)
            {
                pollfd out{ fd, POLLIN, 0 };
                if (poll (&out, 1, 0) > 0)
                {
                    char buffer[256];
                    if (read (fd, buffer, sizeof (buffer)) <= 0)
                        break;
                }
                run (20);
            }
            return pclose (pipe) == 0;
        }

        // Runs the loop until the editor's page is drawn over its whole area and two shots a second apart agree,
        // then leaves the last shot in `shot`.
        bool runUntilSettled (const std::filesystem::path& shot, int timeoutMs)
        {
            const auto previous = std::filesystem::path (shot).replace_extension (".previous.png");
            const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);
            while (Clock::now() < end)
            {
                run (1000);
                const auto [width, height] = size();
                const auto w = static_cast<int> (width), h = static_cast<int> (height);
                if (coloursOnScreen (w, h) < coloursOfAPanel || !saveScreen (w, h, shot))
                    continue;
                if (std::filesystem::exists (previous) && contents (previous) == contents (shot))
                    return std::filesystem::remove (previous);
                std::filesystem::copy_file (shot, previous, std::filesystem::copy_options::overwrite_existing);
            }
            std::filesystem::remove (previous);
            return false;
        }

    private:
        const clap_plugin_t* plugin() const
        {
            return instance.get();
        }

        ClapInstance& instance;
        const clap_plugin_gui_t& gui;
        Display* display = nullptr;
        Window window = 0;
        std::map<clap_id, Clock::time_point> lastTimerRun;
    };

    TEST (ClapEditor, AtTheHostsScale)
    {
        const char* shotsFolder = std::getenv ("TOLVANE_SCALE_SHOTS");
        if (shotsFolder == nullptr)
            GTEST_SKIP() << "run by tests/editor/host-scale-test.sh, which sets TOLVANE_SCALE_SHOTS";
        const std::filesystem::path shots (shotsFolder);
        const auto configHome = shots / "clap-config";
        setenv ("XDG_CONFIG_HOME", configHome.c_str(), 1);

        for (const auto& scaleCase : hostScaleCases)
        {
            SCOPED_TRACE (std::string ("CLAP at ") + scaleCase.label);
            chooseEditorSize (configHome, sizeAtOpening (scaleCase));
            ClapInstance instance (TOLVANE_CLAP_PATH, "audio.kestrin.tolvane");
            ClapEditorWindow editor (instance, scaleCase.hostScale, !scaleCase.whileOpen);
            const auto shot = shots / (std::string ("CLAP-") + scaleCase.label + ".png");
            if (scaleCase.whileOpen)
            {
                ASSERT_TRUE (editor.runUntilSettled (shot, 120000)) << "the page was not drawn at 100 %";
                ASSERT_TRUE (editor.setScale (scaleCase.hostScale));
            }
            if (scaleCase.chosenWhileOpen)
            {
                ASSERT_TRUE (editor.runUntilSettled (shot, 120000)) << "the page was not drawn";
                ASSERT_TRUE (editor.runWhile (std::string ("bash '") + TOLVANE_CHOOSE_SIZE_SCRIPT + "' 0 0 "
                                              + std::to_string (static_cast<int> (scaleCase.hostScale + 0.5f))));
            }

            const std::pair<uint32_t, uint32_t> wanted{ scaledEditorWidth (scaleCase), scaledEditorHeight (scaleCase) };
            for (int i = 0; i < 100 && editor.size() != wanted; ++i)
                editor.run (100);
            EXPECT_EQ (editor.size(), wanted);
            EXPECT_TRUE (editor.runUntilSettled (shot, 120000)) << "the page was not drawn";
            std::cout << "CLAP at " << scaleCase.label << ": editor " << editor.size().first << " x "
                      << editor.size().second << std::endl;
        }
    }
} // namespace
} // namespace feedback::test
