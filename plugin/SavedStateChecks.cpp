// Checks that keep damaged saved states away from JUCE's XML reader and out of the parameters.
#include "plugin/SavedStateChecks.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace feedback::plugin
{
namespace
{
    // Strict UTF-8 up to the first zero or the end: every sequence complete, continuation bytes where they
    // belong, no overlong forms, surrogates or code points past U+10FFFF.
    bool isUtf8 (const unsigned char* text, int length)
    {
        for (int i = 0; i < length;)
        {
            const unsigned lead = text[i];
            if (lead == 0)
                return true;
            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            int extra = 0;
            unsigned smallest = 0;
            if (lead >= 0xc2 && lead <= 0xdf)
                extra = 1, smallest = 0x80;
            else if (lead >= 0xe0 && lead <= 0xef)
                extra = 2, smallest = 0x800;
            else if (lead >= 0xf0 && lead <= 0xf4)
                extra = 3, smallest = 0x10000;
            else
                return false;

            if (length - i <= extra)
                return false;
            unsigned codePoint = lead & (0x3fu >> extra);
            for (int k = 1; k <= extra; ++k)
            {
                const unsigned next = text[i + k];
                if ((next & 0xc0) != 0x80)
                    return false;
                codePoint = (codePoint << 6) | (next & 0x3f);
            }
            if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
                return false;
            i += extra + 1;
        }
        return true;
    }

    // JUCE's reader loops for ever on a processing instruction followed by text inside an element. The states
    // written here have none past the declaration at the start.
    bool hasProcessingInstructionPastDeclaration (std::string_view text)
    {
        const auto start = text.find_first_not_of (" \t\r\n");
        if (start != std::string_view::npos && text.substr (start).starts_with ("<?"))
        {
            const auto declarationEnd = text.find ("?>", start + 2);
            if (declarationEnd == std::string_view::npos)
                return false; // the reader gives up on an unterminated declaration by itself
            text.remove_prefix (declarationEnd + 2);
        }
        return text.find ("<?") != std::string_view::npos;
    }
} // namespace

// What JUCE's reader would be handed must be safe for it: it trusts its text to be UTF-8 (its own check lets
// broken sequences through, and a lead byte without its continuation bytes makes it read past the end), and
// it must not meet a processing instruction in the body. A damaged state of either kind is as unreadable
// as any other.
bool wrappedTextIsSafeToRead (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return true; // nothing to decode; the unwrap turns it down
    const auto storedLength = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    const int length = std::min (sizeInBytes - 8, storedLength);
    if (length <= 0)
        return true;

    const auto* text = static_cast<const char*> (data) + 8;
    if (!isUtf8 (reinterpret_cast<const unsigned char*> (text), length))
        return false;
    const auto* end = std::find (text, text + length, '\0');
    return !hasProcessingInstructionPastDeclaration ({ text, static_cast<size_t> (end - text) });
}

// A repeated attribute makes a document ill-formed XML. JUCE's reader keeps both copies, and the parameter
// and its entry in the state could then disagree, so that the next saved state would not restore what is
// heard. Such a document is as unreadable as any other that is not XML.
bool hasRepeatedAttribute (const juce::XmlElement& element)
{
    const int count = element.getNumAttributes();
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j)
            if (element.getAttributeName (i) == element.getAttributeName (j))
                return true;
    for (const auto* child : element.getChildIterator())
        if (hasRepeatedAttribute (*child))
            return true;
    return false;
}

// A stored "nan" would pass through the parameter's range limits unchanged; such a parameter
// returns to its default, as if its value were missing.
void forgetValuesThatAreNotANumber (juce::ValueTree& state)
{
    const juce::Identifier value{ "value" };
    for (auto child : state)
        if (child.hasProperty (value) && std::isnan (static_cast<double> (child[value])))
            child.removeProperty (value, nullptr);
}
} // namespace feedback::plugin
