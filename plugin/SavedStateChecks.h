// Checks that keep damaged saved states away from JUCE's XML reader and out of the parameters.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace feedback::plugin
{
// False when the text inside a wrapped state would trip JUCE's XML reader (broken UTF-8, nesting deeper than
// our states ever go, a processing instruction followed by text, markup it reads loosely); such a state is
// as unreadable as any other. Reads the text once, without recursion.
bool wrappedTextIsSafeToRead (const void* data, int sizeInBytes);

// True when an element of the document repeats an attribute, which makes it ill-formed XML.
bool hasRepeatedAttribute (const juce::XmlElement& element);

// Removes every child that is not a PARAM element, so that only PARAM children set parameters.
void keepOnlyParameterChildren (juce::ValueTree& state);

// Removes every stored value that is not a number, so its parameter returns to its default.
void forgetValuesThatAreNotANumber (juce::ValueTree& state);
} // namespace feedback::plugin
