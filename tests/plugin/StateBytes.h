// Saved-state bytes for the tests and the benchmarks: JUCE's wrapper around any text, the pieces of a state
// document, and hostile documents of a chosen size.
#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace feedback::test
{
// The wrapper a host stores around any bytes: magic "VC2!", the text length, the text, a zero byte.
inline juce::MemoryBlock wrapRawText (std::string_view text, int storedLengthAdjustment = 0,
                                      juce::uint32 magic = 0x21324356)
{
    juce::MemoryBlock block;
    const auto magicLittleEndian = juce::ByteOrder::swapIfBigEndian (magic);
    const auto lengthLittleEndian = juce::ByteOrder::swapIfBigEndian (
        static_cast<juce::uint32> (static_cast<juce::int64> (text.size()) + storedLengthAdjustment));
    block.append (&magicLittleEndian, 4);
    block.append (&lengthLittleEndian, 4);
    block.append (text.data(), text.size());
    block.append ("", 1);
    return block;
}

inline juce::MemoryBlock wrapState (const juce::String& xmlText, int storedLengthAdjustment = 0,
                                    juce::uint32 magic = 0x21324356)
{
    return wrapRawText (xmlText.toRawUTF8(), storedLengthAdjustment, magic);
}

inline juce::String stateDocument (const juce::String& rootTag, const juce::String& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + rootTag + ">" + children + "</" + rootTag + ">";
}

inline juce::String paramElement (const char* id, const char* value)
{
    return juce::String ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";
}

// The inner text wrapped in depth elements, one inside the other.
inline juce::String nested (int depth, const juce::String& inner)
{
    juce::String text;
    for (int i = 0; i < depth; ++i)
        text << "<e>";
    text << inner;
    for (int i = 0; i < depth; ++i)
        text << "</e>";
    return text;
}

// The excess that fills a hostile state: what a damaged project or a crafted preset could hold.
enum class Excess
{
    attributes,     // one PARAM child with as many attributes as fit
    nesting,        // elements nested as deep as fit
    children,       // as many PARAM children as fit
    attributeValue, // one PARAM child whose value is as long as fits
};

// A well-formed state document of about sizeInBytes, nearly all of it the given excess.
inline juce::String hostileDocument (Excess excess, int sizeInBytes)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Tolvane>";
    const std::string tail = "</Tolvane>";
    const auto budget = static_cast<size_t> (sizeInBytes) - head.size() - tail.size();
    std::string body;
    switch (excess)
    {
        case Excess::attributes:
            body = "<PARAM id=\"mix\"";
            for (int i = 0; body.size() + 16 < budget; ++i)
                body += " a" + std::to_string (i) + "=\"1\"";
            body += "/>";
            break;
        case Excess::nesting:
        {
            const auto depth = budget / 7; // "<e>" and "</e>"
            for (size_t i = 0; i < depth; ++i)
                body += "<e>";
            for (size_t i = 0; i < depth; ++i)
                body += "</e>";
            break;
        }
        case Excess::children:
        {
            const std::string child = paramElement ("mix", "0.9").toStdString();
            while (body.size() + child.size() <= budget)
                body += child;
            break;
        }
        case Excess::attributeValue:
            body = "<PARAM id=\"mix\" value=\"0.";
            body.append (budget - body.size() - 4, '9');
            body += "\"/>";
            break;
    }
    return juce::String::fromUTF8 ((head + body + tail).c_str());
}
} // namespace feedback::test
