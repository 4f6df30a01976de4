// Processes as /proc shows them, and a child copy of the test program to play the host.
#pragma once

#include <juce_core/juce_core.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace feedback::test
{
// The whole of a /proc file (they report a size of 0, so they are read to the end). A process may end while
// its file is read: the read then fails with ESRCH, which counts as the end (a stream would throw instead).
inline std::string readProcFile (pid_t pid, const char* name)
{
    const auto path = "/proc/" + std::to_string (pid) + "/" + name;
    const int file = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return {};

    std::string contents;
    char buffer[4096];
    for (auto count = ::read (file, buffer, sizeof (buffer)); count > 0; count = ::read (file, buffer, sizeof (buffer)))
        contents.append (buffer, static_cast<std::size_t> (count));
    ::close (file);
    return contents;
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

// The descriptor numbers that a process has open (for this process, the one that reads the list is among them).
inline std::vector<int> descriptorsOf (pid_t pid)
{
    std::vector<int> descriptors;
    if (auto* folder = opendir (("/proc/" + std::to_string (pid) + "/fd").c_str()))
    {
        while (const auto* entry = readdir (folder))
            if (entry->d_name[0] != '.')
                descriptors.push_back (std::atoi (entry->d_name));
        closedir (folder);
    }
    return descriptors;
}

// What a descriptor refers to, as /proc names it: a path, "pipe:[inode]", "socket:[inode]", "anon_inode:...".
inline std::string descriptorTarget (pid_t pid, int descriptor)
{
    const auto link = "/proc/" + std::to_string (pid) + "/fd/" + std::to_string (descriptor);
    char target[4096];
    const auto length = readlink (link.c_str(), target, sizeof (target));
    return length > 0 ? std::string (target, (size_t) length) : std::string();
}

// Whether descriptors of two processes share one open file, as an inherited descriptor does. kcmp knows;
// where the kernel lacks it, the names must match and not be anonymous inodes (every eventfd has the same name).
inline bool shareAnOpenFile (pid_t pidA, int descriptorA, pid_t pidB, int descriptorB)
{
    const auto order = syscall (SYS_kcmp, pidA, pidB, KCMP_FILE, descriptorA, descriptorB);
    if (order >= 0)
        return order == 0;
    if (errno == EBADF)
        return false;
    const auto target = descriptorTarget (pidA, descriptorA);
    return !target.empty() && target.rfind ("anon_inode:", 0) != 0 && target == descriptorTarget (pidB, descriptorB);
}

// This test program (or a copy of it) started again with `arguments`, its output read line by line.
class ChildHost
{
public:
    ChildHost (const juce::StringArray& arguments, const juce::StringArray& extraEnvironment,
               const juce::File& program = juce::File::getSpecialLocation (juce::File::currentExecutableFile))
    {
        int out[2];
        if (pipe (out) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose (&actions, out[0]);

        const auto programPath = program.getFullPathName();
        juce::StringArray argumentStrings (programPath);
        argumentStrings.addArray (arguments);
        // The extra variables replace this process's of the same names (a shell reads the last of two).
        juce::StringArray environmentStrings (extraEnvironment);
        const auto isReplaced = [&extraEnvironment] (const juce::String& variable)
        {
            const auto name = variable.upToFirstOccurrenceOf ("=", true, false);
            return std::any_of (extraEnvironment.begin(), extraEnvironment.end(),
                                [&name] (const juce::String& extra) { return extra.startsWith (name); });
        };
        for (auto** variable = environ; *variable != nullptr; ++variable)
            if (!isReplaced (*variable))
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
        if (posix_spawn (&pid, programPath.toRawUTF8(), &actions, nullptr, argv.data(), envp.data()) != 0)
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

    // Waits for the child to end by itself, at most timeoutMs; true (and the child reaped) if it did.
    bool endsWithin (int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        int status = 0;
        while (pid > 0 && waitpid (pid, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            usleep (20000);
        }
        pid = 0;
        return true;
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
