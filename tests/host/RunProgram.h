// Runs a program as a user would from a shell, for the tests that compare a plug-in with tolvane-render.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace feedback::test
{
// Runs arguments[0] with the arguments and this process's environment, and waits for it: true when it ran and
// exited with status 0.
inline bool runToSuccess (std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);
    pid_t pid = 0;
    int status = -1;
    return !arguments.empty() && posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0
           && waitpid (pid, &status, 0) == pid && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace feedback::test
