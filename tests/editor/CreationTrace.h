// Which processes and threads a process creates, as strace sees them: for the tests that check that opening
// an editor never forks its host (a fork copies the host's page tables and marks all its memory copy-on-write,
// stalling the host's audio thread), only spawns (clone with CLONE_VM | CLONE_VFORK) and threads.
#pragma once

#include "editor/ProcessTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <map>
#include <set>

namespace feedback::test
{
// One process or thread creation as strace prints it: who called, which call, its flags, what it returned.
struct Creation
{
    pid_t caller = 0;
    juce::String call, flags;
    pid_t created = -1;

    bool isThread() const
    {
        return flags.contains ("CLONE_THREAD");
    }

    // A fork copies the caller's memory; a spawn (vfork, or clone with CLONE_VM | CLONE_VFORK) shares it
    // until the child's exec.
    bool isFork() const
    {
        return call == "fork" || ((call == "clone" || call == "clone3") && !flags.contains ("CLONE_VM"));
    }

    bool isSpawn() const
    {
        return call == "vfork" || (flags.contains ("CLONE_VM") && flags.contains ("CLONE_VFORK"));
    }
};

// The creations in an `strace -f -o` file, a call split over two lines ("<unfinished ...>", then
// "<... clone3 resumed>") joined again.
inline std::vector<Creation> readCreations (const juce::File& trace)
{
    std::vector<Creation> creations;
    std::map<pid_t, Creation> unfinished;
    const auto resultOf = [] (const juce::String& line)
    {
        const auto result = line.fromLastOccurrenceOf (") = ", false, false);
        return result.isEmpty() ? -1 : (pid_t) result.getIntValue();
    };

    juce::StringArray lines;
    trace.readLines (lines);
    for (const auto& line : lines)
    {
        const auto caller = (pid_t) line.getIntValue();
        const auto text = line.fromFirstOccurrenceOf (" ", false, false).trimStart();
        if (text.startsWith ("<... "))
        {
            if (const auto pending = unfinished.find (caller); pending != unfinished.end())
            {
                pending->second.created = resultOf (text);
                creations.push_back (pending->second);
                unfinished.erase (pending);
            }
            continue;
        }

        const auto call = text.upToFirstOccurrenceOf ("(", false, false);
        if (!juce::StringArray{ "clone", "clone3", "fork", "vfork" }.contains (call))
            continue;
        Creation creation{ caller, call,
                           text.fromFirstOccurrenceOf ("flags=", false, false)
                               .initialSectionContainingOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_|"),
                           -1 };
        if (text.contains ("<unfinished ...>"))
            unfinished[caller] = creation;
        else
        {
            creation.created = resultOf (text);
            creations.push_back (creation);
        }
    }
    return creations;
}

// The host's threads: its main thread and every thread that one of them created. A new thread's own calls
// may come before its creation's result in the trace, hence the repetition until nothing changes.
inline std::set<pid_t> threadsOf (pid_t host, const std::vector<Creation>& creations)
{
    std::set<pid_t> threads{ host };
    for (auto before = (size_t) 0; before != threads.size();)
    {
        before = threads.size();
        for (const auto& creation : creations)
            if (creation.isThread() && creation.created > 0 && threads.count (creation.caller) != 0)
                threads.insert (creation.created);
    }
    return threads;
}

inline const juce::File straceProgram ("/usr/bin/strace");

// `program` with `arguments` started under strace, which writes every process and thread creation of it
// and of everything below it to a file of its own.
struct TracedRun
{
    TracedRun (const juce::String& program, const juce::StringArray& arguments,
               const juce::StringArray& extraEnvironment) :
        process (straceArguments (trace.getFile(), program, arguments), extraEnvironment, straceProgram)
    {
    }

    static juce::StringArray straceArguments (const juce::File& traceFile, const juce::String& program,
                                              const juce::StringArray& arguments)
    {
        juce::StringArray all{ "-f",
                               "-qq",
                               "--seccomp-bpf",
                               "-e",
                               "trace=clone,clone3,fork,vfork",
                               "-e",
                               "signal=none",
                               "-o",
                               traceFile.getFullPathName(),
                               program };
        all.addArray (arguments);
        return all;
    }

    // strace ends once the traced process and everything below it have ended. A process left running (a
    // bus daemon that a library started) would keep it tracing: it is then asked to stop, which ends the
    // trace cleanly.
    void finish()
    {
        if (!process.endsWithin (30000))
            process.end (SIGTERM);
    }

    // What the threads of the process `host` started besides threads; checked after finish().
    std::vector<Creation> processesStartedBy (pid_t host) const
    {
        const auto creations = readCreations (trace.getFile());
        const auto threads = threadsOf (host, creations);
        std::vector<Creation> started;
        std::copy_if (creations.begin(), creations.end(), std::back_inserter (started),
                      [&] (const Creation& c) { return threads.count (c.caller) != 0 && !c.isThread(); });
        return started;
    }

    const juce::TemporaryFile trace{ ".strace" };
    ChildHost process;
};

// No process started by a fork, and at least `expectedSpawns` by a spawn, which shows the trace saw them.
inline void expectOnlySpawns (const std::vector<Creation>& started, int expectedSpawns)
{
    juce::StringArray forks;
    int spawns = 0;
    for (const auto& creation : started)
    {
        if (creation.isFork())
            forks.add (creation.call + " " + creation.flags + " = " + juce::String (creation.created));
        spawns += creation.isSpawn() ? 1 : 0;
    }
    std::cout << spawns << " processes started by a spawn, " << forks.size() << " by a fork" << std::endl;
    EXPECT_TRUE (forks.isEmpty()) << "forked: " << forks.joinIntoString ("; ");
    EXPECT_GE (spawns, expectedSpawns);
}

} // namespace feedback::test
