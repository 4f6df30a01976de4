// Processes as /proc shows them, and a child copy of the test program to play the host.
#pragma once

#include <juce_core/juce_core.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace feedback::test
{
// The whole of a /proc file (they report a size of 0, so they are read to the end).
inline std::string readProcFile (pid_t pid, const char* name)
{
    std::ifstream file ("/proc/" + std::to_string (pid) + "/" + name, std::ios::binary);
    return { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
}

// Field `index` (1-based, as in proc(5)) of /proc/<pid>/stat; the command name in field 2 may hold spaces.
inline juce::String statField (pid_t pid, int index)
{
    const juce::String stat (readProcFile (pid, "stat"));
    const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trimStart();
    const auto fields = juce::StringArray::fromTokens (afterName, " ", "");
    return index >= 3 && index - 3 < fields.size() ? fields[index - 3] : juce::String();
}

// Exited processes that nobody has reaped yet (zombies) count as gone.
inline bool isRunning (pid_t pid)
{
    const auto state = statField (pid, 3);
    return state.isNotEmpty() && state != "Z" && state != "X";
}

inline juce::String commandLineOf (pid_t pid)
{
    auto commandLine = readProcFile (pid, "cmdline");
    std::replace (commandLine.begin(), commandLine.end(), '\0', ' ');
    return commandLine;
}

inline std::vector<pid_t> childrenOf (pid_t parent)
{
    std::vector<pid_t> children;
    for (const auto& entry :
         juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();
        if (pid > 0 && statField (pid, 4).getIntValue() == parent)
            children.push_back (pid);
    }
    return children;
}

inline std::vector<pid_t> descendantsOf (pid_t ancestor)
{
    std::vector<pid_t> found;
    for (const auto child : childrenOf (ancestor))
    {
        found.push_back (child);
        const auto below = descendantsOf (child);
        found.insert (found.end(), below.begin(), below.end());
    }
    return found;
}

// This test program started again with `arguments`, its output read line by line.
class ChildHost
{
public:
    ChildHost (const juce::StringArray& arguments, const juce::StringArray& extraEnvironment)
    {
        int out[2];
        if (pipe (out) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose (&actions, out[0]);

        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        juce::StringArray argumentStrings (self);
        argumentStrings.addArray (arguments);
        juce::StringArray environmentStrings (extraEnvironment);
        for (auto** variable = environ; *variable != nullptr; ++variable)
            environmentStrings.add (*variable);

        const auto toPointers = [] (const juce::StringArray& strings)
        {
            std::vector<char*> pointers;
            for (const auto& s : strings)
                pointers.push_back (const_cast<char*> (s.toRawUTF8()));
            pointers.push_back (nullptr);
            return pointers;
        };
        auto argv = toPointers (argumentStrings);
        auto envp = toPointers (environmentStrings);
        if (posix_spawn (&pid, self.toRawUTF8(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy (&actions);
        close (out[1]);
        output = out[0];
    }

    ~ChildHost()
    {
        end (SIGKILL);
        if (output >= 0)
            close (output);
    }

    // The next line the child prints, or an empty string when none comes in time.
    juce::String readLine (int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        for (;;)
        {
            const auto newline = pending.indexOfChar ('\n');
            if (newline >= 0)
            {
                const auto line = pending.substring (0, newline);
                pending = pending.substring (newline + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now())
                    .count();
            pollfd readable{ output, POLLIN, 0 };
            if (left <= 0 || poll (&readable, 1, (int) left) <= 0)
                return {};
            char buffer[256];
            const auto count = read (output, buffer, sizeof (buffer));
            if (count <= 0)
                return {};
            pending += juce::String (buffer, (size_t) count);
        }
    }

    void end (int signal)
    {
        if (pid <= 0)
            return;
        kill (pid, signal);
        int status = 0;
        waitpid (pid, &status, 0);
        pid = 0;
    }

private:
    pid_t pid = 0;
    int output = -1;
    juce::String pending;
};
} // namespace feedback::test
