// libFuzzer target: arbitrary paths asked of the resource provider.
#include "fuzz/FuzzEntries.h"

#include <juce_events/juce_events.h>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The parameter state's timers need a message manager, as in a host; it lives for the whole run.
    static const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (!feedback::fuzz::provideResourceForPath (data, size))
        __builtin_trap();
    return 0;
}
