// Checks that keep damaged saved states away from JUCE's XML reader and out of the parameters.
#include "plugin/SavedStateChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace feedback::plugin
{
namespace
{
    // Our states are two levels deep (the root and its PARAM children). JUCE's reader recurses once per
    // level, so a deeply nested document would overflow the stack of the host's thread.
    constexpr int deepestNesting = 8;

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

    bool isMarkupSpace (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }

    // The characters JUCE's reader takes for part of a tag or attribute name (ASCII only: anything wider is
    // refused, which our own states never contain).
    bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.';
    }

    // Follows a document the way JUCE's reader does, front to back and without recursion, and accepts only
    // plain well-formed markup: a prolog of comments and processing instructions, then one element of
    // quoted attributes, text, comments, processing instructions, character data and child elements. Anything
    // it cannot follow exactly is refused, so what it accepts is read by JUCE just as it was followed here.
    class DocumentScan
    {
    public:
        explicit DocumentScan (std::string_view documentText) noexcept : text (documentText)
        {
        }

        bool isSafeToRead() noexcept
        {
            if (!skipProlog() || !startsWith ("<"))
                return false;
            int depth = 0;
            if (!readStartTag (depth))
                return false;
            return depth == 0 || readContent (depth);
        }

    private:
        // Whitespace, comments and processing instructions (the declaration among them) before the root.
        // A document type is refused: its entities could expand into markup that is not in the text.
        bool skipProlog() noexcept
        {
            for (;;)
            {
                skipSpace();
                if (startsWith ("<!--"))
                {
                    if (!skipSection ("<!--", "-->"))
                        return false;
                }
                else if (startsWith ("<?"))
                {
                    if (!skipSection ("<?", "?>"))
                        return false;
                }
                else
                    return true;
            }
        }

        // Inside an element, until the root's end tag. JUCE's reader recurses once per open element, and it
        // never returns from a processing instruction that is followed by text (whitespace, comments and
        // further instructions in between): both are refused.
        bool readContent (int depth) noexcept
        {
            bool afterInstruction = false;
            while (position < text.size())
            {
                const char c = text[position];
                if (isMarkupSpace (c))
                {
                    ++position;
                }
                else if (startsWith ("<!--"))
                {
                    if (!skipSection ("<!--", "-->"))
                        return false;
                }
                else if (startsWith ("<?"))
                {
                    if (!skipSection ("<?", "?>"))
                        return false;
                    afterInstruction = true;
                }
                else if (startsWith ("<![CDATA["))
                {
                    if (!skipSection ("<![CDATA[", "]]>"))
                        return false;
                    afterInstruction = false;
                }
                else if (startsWith ("</"))
                {
                    position += 2;
                    if (!readName())
                        return false;
                    skipSpace();
                    if (!skip (">"))
                        return false;
                    if (--depth == 0)
                        return true; // the reader stops after the root element
                    afterInstruction = false;
                }
                else if (c == '<')
                {
                    if (!readStartTag (depth))
                        return false;
                    afterInstruction = false;
                }
                else
                {
                    if (afterInstruction || !readText())
                        return false;
                }
            }
            return false; // the root is never closed
        }

        // A start tag with quoted attributes; an element that is not empty deepens the nesting.
        bool readStartTag (int& depth) noexcept
        {
            ++position;
            if (!readName())
                return false;
            for (;;)
            {
                skipSpace();
                if (skip ("/>"))
                    return true;
                if (skip (">"))
                    return ++depth <= deepestNesting;
                if (!readName())
                    return false;
                skipSpace();
                if (!skip ("="))
                    return false;
                skipSpace();
                if (!readQuoted())
                    return false;
            }
        }

        bool readName() noexcept
        {
            const auto start = position;
            while (position < text.size() && isNameChar (text[position]))
                ++position;
            return position > start;
        }

        bool readQuoted() noexcept
        {
            if (position >= text.size() || (text[position] != '"' && text[position] != '\''))
                return false;
            const char quote = text[position++];
            while (position < text.size() && text[position] != quote)
                if (!readCharacter())
                    return false;
            return skip (std::string_view (&quote, 1));
        }

        bool readText() noexcept
        {
            while (position < text.size() && text[position] != '<')
                if (!readCharacter())
                    return false;
            return true;
        }

        // One character of text or of an attribute value: a character reference must be complete and name
        // a character, since the reader would otherwise run past the text or the quote to the next ';'.
        bool readCharacter() noexcept
        {
            if (text[position] != '&')
            {
                ++position;
                return true;
            }
            ++position;
            for (const char* entity : { "amp;", "lt;", "gt;", "quot;", "apos;" })
                if (skip (entity))
                    return true;
            if (!skip ("#"))
                return false;
            const bool hex = skip ("x");
            std::uint32_t code = 0;
            int digits = 0;
            for (; position < text.size() && text[position] != ';'; ++position, ++digits)
            {
                const char d = text[position];
                const int value = (d >= '0' && d <= '9')          ? d - '0'
                                  : hex && (d >= 'a' && d <= 'f') ? d - 'a' + 10
                                  : hex && (d >= 'A' && d <= 'F') ? d - 'A' + 10
                                                                  : -1;
                if (value < 0 || digits >= 7)
                    return false;
                code = code * (hex ? 16u : 10u) + static_cast<std::uint32_t> (value);
            }
            return digits > 0 && skip (";") && code > 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
        }

        void skipSpace() noexcept
        {
            while (position < text.size() && isMarkupSpace (text[position]))
                ++position;
        }

        bool startsWith (std::string_view prefix) const noexcept
        {
            return text.substr (position).starts_with (prefix);
        }

        bool skip (std::string_view prefix) noexcept
        {
            if (!startsWith (prefix))
                return false;
            position += prefix.size();
            return true;
        }

        // Like the reader, the terminator is looked for only after the opener ("<!-->" opens a comment).
        bool skipSection (std::string_view opener, std::string_view terminator) noexcept
        {
            position += opener.size();
            const auto end = text.find (terminator, position);
            if (end == std::string_view::npos)
                return false;
            position = end + terminator.size();
            return true;
        }

        std::string_view text;
        std::size_t position = 0;
    };
} // namespace

// What JUCE's reader would be handed must be safe for it: it trusts its text to be UTF-8 (its own check lets
// broken sequences through, and a lead byte without its continuation bytes makes it read past the end), it
// recurses once per nesting level, and it loops for ever on a processing instruction followed by text. A
// damaged or hostile state of any of these kinds is as unreadable as any other.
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
    return DocumentScan ({ text, static_cast<size_t> (end - text) }).isSafeToRead();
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

// JUCE's parameter state takes a parameter's value from a child of any type whose id matches, and writes it
// back there on the next save; only PARAM children are ours.
void keepOnlyParameterChildren (juce::ValueTree& state)
{
    const juce::Identifier parameterType{ "PARAM" };
    for (int i = state.getNumChildren(); --i >= 0;)
        if (!state.getChild (i).hasType (parameterType))
            state.removeChild (i, nullptr);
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
