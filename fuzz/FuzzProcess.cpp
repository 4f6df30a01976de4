// libFuzzer target: a host session of parameter moves, programs, rates, block sizes and samples from the bytes.
#include "fuzz/FuzzEntries.h"

#include <juce_events/juce_events.h>

// The parameter state's timers need a message manager, as in a host. It lives for the whole run and is never
// shut down: at exit JUCE's shutdown would race the other static objects' destructors.
static juce::ScopedJuceInitialiser_GUI* juceInitialiser = nullptr;

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (!feedback::fuzz::processSession (data, size))
        __builtin_trap();
    return 0;
}
