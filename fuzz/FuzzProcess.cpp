// libFuzzer target: a host session of parameter moves, programs, rates, block sizes and samples from the bytes.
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
    if (!feedback::fuzz::processSession (data, size))
        __builtin_trap();
    return 0;
}
