// Reads the bytes of a saved state into the parameter state's tree, with expat.
#include "plugin/SavedStateReader.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

namespace feedback::plugin
{
namespace
{
    // The magic number ("VC2!") that copyXmlToBinary writes before the text's length.
    constexpr juce::uint32 wrapperMagic = 0x21324356;

    // A state of ours is under 1 KB, two levels deep, with two attributes on each child and one child per
    // parameter. The limits leave room for the states of later versions, bound the time spent on any text and
    // keep small what a damaged document can make us build.
    constexpr size_t longestText = 256 * 1024;
    constexpr int deepestNesting = 8;
    constexpr int mostAttributes = 32;
    constexpr int mostChildren = 256;

    // The text as JUCE's unwrapping takes it: the stored length, or the bytes present if fewer, up to the
    // first zero byte.
    std::string_view unwrapText (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != wrapperMagic)
            return {};
        const auto storedLength =
            static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
        if (storedLength <= 0)
            return {};
        const auto length = static_cast<size_t> (std::min (sizeInBytes - 8, storedLength));
        const std::string_view text (static_cast<const char*> (data) + 8, length);
        return text.substr (0, text.find ('\0'));
    }

    int countAttributes (const XML_Char** attributes) noexcept
    {
        int count = 0;
        while (attributes[2 * count] != nullptr)
            ++count;
        return count;
    }

    void copyAttributes (juce::ValueTree& tree, const XML_Char** attributes)
    {
        for (; *attributes != nullptr; attributes += 2)
            tree.setProperty (juce::Identifier (juce::String::fromUTF8 (attributes[0])),
                              juce::String::fromUTF8 (attributes[1]), nullptr);
    }

    // One pass of expat over the text. The element handlers build the tree as the elements open; the first
    // thing refused stops the parser, which then reports the document as unreadable.
    class StateDocumentReader
    {
    public:
        explicit StateDocumentReader (const juce::Identifier& type) : stateType (type)
        {
        }

        juce::ValueTree read (std::string_view text)
        {
            // The encoding is fixed: a state's text is UTF-8, whatever its declaration says.
            const std::unique_ptr<XML_ParserStruct, decltype (&XML_ParserFree)> owner (XML_ParserCreate ("UTF-8"),
                                                                                       XML_ParserFree);
            if (owner == nullptr)
                return {};
            parser = owner.get();
            XML_SetUserData (parser, this);
            XML_SetElementHandler (parser, openElement, closeElement);
            // Entities are declared only inside a document type, and ours have none: an entity could expand
            // into markup (or into a billion copies of some) that is not in the text.
            XML_SetStartDoctypeDeclHandler (parser, refuseDocumentType);

            const auto status = XML_Parse (parser, text.data(), static_cast<int> (text.size()), XML_TRUE);
            return status == XML_STATUS_OK && !stopped ? root : juce::ValueTree();
        }

    private:
        static void XMLCALL openElement (void* reader, const XML_Char* name, const XML_Char** attributes)
        {
            static_cast<StateDocumentReader*> (reader)->open (name, attributes);
        }

        static void XMLCALL closeElement (void* reader, const XML_Char*)
        {
            static_cast<StateDocumentReader*> (reader)->close();
        }

        static void XMLCALL refuseDocumentType (void* reader, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            static_cast<StateDocumentReader*> (reader)->stop();
        }

        void open (const XML_Char* name, const XML_Char** attributes)
        {
            if (stopped)
                return;
            if (depth == deepestNesting || countAttributes (attributes) > mostAttributes
                || (depth > 0 && ++childCounts[size_t (depth - 1)] > mostChildren))
                return stop();

            childCounts[size_t (depth)] = 0;
            ++depth;
            if (depth == 1)
                openRoot (name, attributes);
            else if (depth == 2 && std::string_view (name) == "PARAM")
                addParameterChild (attributes);
        }

        void close() noexcept
        {
            if (!stopped)
                --depth;
        }

        // The root's tag is compared without regard to letter case, as JUCE's reader did; the tree takes the
        // state type's own spelling.
        void openRoot (const XML_Char* name, const XML_Char** attributes)
        {
            if (!juce::String::fromUTF8 (name).equalsIgnoreCase (stateType.toString()))
                return stop();
            root = juce::ValueTree (stateType);
            copyAttributes (root, attributes);
        }

        void addParameterChild (const XML_Char** attributes)
        {
            juce::ValueTree child (parameterType);
            copyAttributes (child, attributes);
            root.appendChild (child, nullptr);
        }

        void stop() noexcept
        {
            stopped = true;
            XML_StopParser (parser, XML_FALSE);
        }

        const juce::Identifier stateType;
        const juce::Identifier parameterType{ "PARAM" };
        XML_Parser parser = nullptr;
        juce::ValueTree root;
        int depth = 0;
        std::array<int, deepestNesting> childCounts{}; // of each open element, the root first
        bool stopped = false;
    };
} // namespace

juce::ValueTree readSavedState (const void* data, int sizeInBytes, const juce::Identifier& stateType)
{
    const auto text = unwrapText (data, sizeInBytes);
    if (text.empty() || text.size() > longestText)
        return {};
    return StateDocumentReader (stateType).read (text);
}
} // namespace feedback::plugin
