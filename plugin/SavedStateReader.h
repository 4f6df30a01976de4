// Reads the bytes of a saved state into the parameter state's tree, with expat.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace feedback::plugin
{
// The tree held in the bytes that copyXmlToBinary wrote: a root of the given type with its PARAM children
// and their attributes as properties (anything else in the document is left out). An invalid tree when the
// bytes are not such a state, or hold anything our states never do: a document type or entity
// declaration, text that is not UTF-8 or not well-formed XML, a root of another type, or more nesting,
// attributes, children or text than a state could need. Takes time in proportion to the size, whatever the
// bytes, and never more than it takes for 256 KiB.
juce::ValueTree readSavedState (const void* data, int sizeInBytes, const juce::Identifier& stateType);
} // namespace feedback::plugin
