// Factory programs and the saved-state bytes: loading, names, round trips and every way a state can be bad.
#include "ProcessorFixture.h"
#include "plugin/FactoryPrograms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

namespace feedback::test
{
using plugin::PluginProcessor;

// The wrapper a host stores: magic "VC2!", the text length, the text, a zero byte.
static juce::MemoryBlock wrapState (const juce::String& xmlText, int storedLengthAdjustment = 0,
                                    juce::uint32 magic = 0x21324356)
{
    // The pointer refers to storage held by xmlText and is used only while that string lives. The
    // length leaves out the closing zero byte, as the stored length must.
    const auto utf8 = xmlText.toRawUTF8();
    const auto length = static_cast<juce::uint32> (std::strlen (utf8));
    juce::MemoryBlock block;
    // Stored low byte first on every platform, so 0x21324356 becomes the bytes 56 43 32 21.
    const auto magicLittleEndian = juce::ByteOrder::swapIfBigEndian (magic);
    // The sum is taken in 64 bits because the adjustment can be as large as 0x7fffffff, which
    // would overflow a signed 32-bit sum. An adjustment of minus the text's length stores 0.
    const auto lengthLittleEndian = juce::ByteOrder::swapIfBigEndian (
        static_cast<juce::uint32> (static_cast<juce::int64> (length) + storedLengthAdjustment));
    block.append (&magicLittleEndian, 4);
    block.append (&lengthLittleEndian, 4);
    block.append (utf8, length);
    // The one byte copied from the empty literal is its terminating zero.
    block.append ("", 1);
    return block;
}

static juce::String stateDocument (const juce::String& rootTag, const juce::String& children)
{
    // A single space follows the declaration, with no line break, as in the text the processor
    // saves.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + rootTag + ">" + children + "</" + rootTag + ">";
}

static juce::String paramElement (const char* id, const char* value)
{
    // Nothing is escaped, so callers must pass text that may stand inside a quoted attribute.
    return juce::String ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";
}

// The inner text wrapped in depth elements, one inside the other.
static juce::String nested (int depth, const juce::String& inner)
{
    // For depth 2 and inner text x the result is <e><e>x</e></e>; depth 0 gives the inner text
    // alone.
    juce::String text;
    for (int i = 0; i < depth; ++i)
        text << "<e>";
    text << inner;
    for (int i = 0; i < depth; ++i)
        text << "</e>";
    return text;
}

// Runs the work on a thread with the stack a Windows host gives its threads by default (1 MiB).
static void runOnOneMebibyteStack (std::function<void()> work)
{
    // Carries the work to the new thread. The stack size, 1 << 20 bytes, has to go to the base
    // constructor because it is fixed when the thread is created.
    struct SmallStackThread : juce::Thread
    {
        explicit SmallStackThread (std::function<void()> w) : juce::Thread ("1 MiB stack", 1 << 20), job (std::move (w))
        {
        }

        void run() override
        {
            job();
        }

        std::function<void()> job;
    };

    SmallStackThread thread (std::move (work));
    ASSERT_TRUE (thread.startThread());
    // Waits up to 60 seconds. The work may refer to the caller's local variables, so this function
    // must not return normally while it still runs. A failed assertion leaves only this function,
    // not the calling test.
    ASSERT_TRUE (thread.waitForThreadToExit (60000));
}

TEST (FactoryPrograms, LoadingSetsEveryParameterAndRemembersTheIndex)
{
    for (int index = 0; index < 5; ++index)
    {
        PluginProcessor processor;
        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), index);

        // The values of a program stand in the same order as parameterSpecs, so one index serves
        // the program, its specs and the values read back.
        const auto& program = plugin::factoryPrograms[size_t (index)];
        const auto values = allParameterValues (processor);
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_FLOAT_EQ (values[i], program.values[i]) << program.name << " " << plugin::parameterSpecs[i].id;
    }
}

// JUCE brings its state tree up to date with the parameters only on a timer or when saving. Loading the same
// program right after the knobs moved, before any message loop ran, must still set every value and tell the
// host about each one.
TEST (FactoryPrograms, ReloadingRightAfterMovingParametersAppliesTheProgramAgain)
{
    // Keeps a set of indices, not a count, so a parameter reported twice still counts once and the
    // final size is the number of different parameters the host heard of.
    struct ChangeCounter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
        {
            changed.insert (index);
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override
        {
        }

        std::set<int> changed;
    };

    for (size_t index = 0; index < plugin::factoryPrograms.size(); ++index)
    {
        const auto& program = plugin::factoryPrograms[index];
        SCOPED_TRACE (program.name);
        PluginProcessor processor;
        processor.setCurrentProgram (static_cast<int> (index));
        for (size_t i = 0; i < plugin::parameterSpecs.size(); ++i)
        {
            const auto& spec = plugin::parameterSpecs[i];
            // Moves every parameter off the program's value: to the end of its range, or to the
            // start if the program already sits at the end. Without that choice a parameter could
            // stay where it was, and the reload would have nothing to change for it.
            setParameter (processor, spec.id, program.values[i] == spec.end ? spec.start : spec.end);
        }

        // Registered only after the knobs have moved, so their own notifications are not counted.
        // It is removed again before it goes out of scope, since it is destroyed before the
        // processor that would still point to it.
        ChangeCounter counter;
        processor.addListener (&counter);
        processor.setCurrentProgram (static_cast<int> (index));
        processor.removeListener (&counter);

        const auto values = allParameterValues (processor);
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_FLOAT_EQ (values[i], program.values[i]) << plugin::parameterSpecs[i].id;
        EXPECT_EQ (counter.changed.size(), plugin::parameterSpecs.size()) << "the host hears of every parameter";
    }
}

TEST (FactoryPrograms, OctaveSquealReadsAsTheHostShowsIt)
{
    PluginProcessor processor;
    processor.setCurrentProgram (2);

    auto* mode = processor.parameterState.getParameter ("harmonic_mode");
    EXPECT_EQ (mode->getCurrentValueAsText(), "Octave");
    EXPECT_FLOAT_EQ (getParameter (processor, "attack"), 0.15f);
    EXPECT_FLOAT_EQ (getParameter (processor, "gate_threshold"), -35.0f);

    setParameter (processor, "mix", 0.9f);
    EXPECT_EQ (processor.getCurrentProgram(), 2) << "editing a knob keeps the last loaded program";
}

TEST (FactoryPrograms, NamesAndOutOfRangeIndices)
{
    PluginProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 5);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    const char* names[] = { "Natural Sustain", "Classic Rock Feedback", "Octave Squeal", "Harmonic Chaos",
                            "Ambient Drone" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (processor.getProgramName (i), names[i]);

    // 5 is the first index past the last program. Each bad index must give an empty name and leave
    // program 0 current.
    for (int index : { 5, 7, -1, std::numeric_limits<int>::min() })
    {
        EXPECT_EQ (processor.getProgramName (index), "");
        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), 0);
    }
    EXPECT_FLOAT_EQ (getParameter (processor, "mix"), 0.5f) << "defaults untouched by bad indices";

    // Factory names are fixed: a rename from the host has no effect.
    processor.changeProgramName (1, "Mine");
    EXPECT_EQ (processor.getProgramName (1), "Classic Rock Feedback");
}

TEST (SavedState, BytesHaveTheWrapperLayout)
{
    PluginProcessor processor;
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    const auto* bytes = static_cast<const juce::uint8*> (state.getData());
    // The wrapper alone takes 9 bytes: 4 of magic, 4 of length and the closing zero. The assertion
    // guards the reads below.
    ASSERT_GT (state.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The stored length covers the text only, without the 8 header bytes and the closing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), state.getSize() - 9);
    EXPECT_EQ (bytes[state.getSize() - 1], 0);

    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Tolvane>")) << text;
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    // The text was read up to its first zero byte, so equal lengths also show that no zero byte
    // lies inside it.
    EXPECT_EQ (text.getNumBytesAsUTF8(), state.getSize() - 9);

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 11);
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_TRUE (child->hasAttribute ("id"));
        EXPECT_TRUE (child->hasAttribute ("value"));
    }
}

TEST (SavedState, RoundTripRestoresEveryValueExactly)
{
    PluginProcessor source;
    source.setCurrentProgram (3);
    // These three values are set by hand on top of the program, so loading the right program alone
    // would not be enough to pass.
    setParameter (source, "attack", 6.37f);
    setParameter (source, "gate_threshold", -52.5f);
    setParameter (source, "output_gain", -7.3f);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    PluginProcessor restored;
    // Another program than the source's, so that the last check can tell a kept index from a
    // restored one.
    restored.setCurrentProgram (1);
    restored.setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    // Compared without a tolerance: each float must survive being written as text and read again.
    EXPECT_EQ (allParameterValues (restored), allParameterValues (source));
    EXPECT_EQ (restored.getCurrentProgram(), 1) << "restoring a state does not change the program index";
}

// One saved state and whether the processor should take it.
struct StateCase
{
    const char* what;
    juce::MemoryBlock bytes;
    // When true, mix must end at 0.9, so each accepted state has to hold that value. When false,
    // every parameter must keep the value it had.
    bool changesParameters;
};

static std::vector<StateCase> stateCases()
{
    const auto valid = stateDocument ("Tolvane", paramElement ("mix", "0.9") + paramElement ("growl", "0.8"));
    auto damagedMagic = wrapState (valid);
    // The third of the four magic bytes; the length and the text stay intact.
    static_cast<char*> (damagedMagic.getData())[2] = 'x';
    auto truncatedAfterHeader = wrapState (valid);
    // Exactly the magic and the length, with no text and no closing zero.
    truncatedAfterHeader.setSize (8);
    auto cutInsideText = wrapState (valid);
    // Leaves 32 bytes of text, which end inside the 38-character XML declaration. A stored length
    // beyond the data is not a reason to refuse, as a row below shows; here the text itself is
    // incomplete.
    cutInsideText.setSize (40);
    // A stray continuation byte where the 9 of mix's "0.9" was: JUCE's reader would take it for "0.".
    auto notUtf8 = wrapState (valid);
    // 8 header bytes, then the position of "0.9" and 2 more to reach its 9. The document is plain
    // ASCII, so a character index is also a byte offset.
    const auto nine = static_cast<size_t> (8 + valid.indexOf ("0.9") + 2);
    static_cast<unsigned char*> (notUtf8.getData())[nine] = 0x80;

    // Several rows come in pairs that mark where acceptance ends. A processing instruction is
    // accepted between children or inside a comment, but not with loose text after it, even when a
    // comment stands between them. A few nested foreign elements pass, twenty levels do not. The
    // root tag may differ in letter case, but not by a prefix.
    return {
        { "valid document", wrapState (valid), true },
        { "root tag in other letter case", wrapState (stateDocument ("TOLVANE", paramElement ("mix", "0.9"))), true },
        { "stored length longer than the data", wrapState (valid, 1000), true },
        { "empty", juce::MemoryBlock(), false },
        { "eight bytes only", truncatedAfterHeader, false },
        { "damaged magic number", damagedMagic, false },
        { "stored length zero", wrapState (valid, -static_cast<int> (valid.getNumBytesAsUTF8())), false },
        { "stored length above 2^31-1", wrapState (valid, 0x7fffffff), false },
        { "text that is not XML", wrapState ("this is not xml at all"), false },
        { "text cut in the middle", cutInsideText, false },
        { "text that is not UTF-8", notUtf8, false },
        { "a processing instruction followed by text in the body",
          wrapState (stateDocument ("Tolvane", paramElement ("mix", "0.9") + "<?note?>text")), false },
        { "a repeated attribute",
          wrapState (stateDocument ("Tolvane", "<PARAM id=\"mix\" value=\"0.9\" value=\"0.2\"/>")), false },
        { "foreign root tag", wrapState (stateDocument ("OtherPlugin", paramElement ("mix", "0.9"))), false },
        { "a processing instruction and text inside a comment",
          wrapState (stateDocument ("Tolvane", "<!-- <?note?>text -->" + paramElement ("mix", "0.9"))), true },
        { "a processing instruction between two children",
          wrapState (
              stateDocument ("Tolvane", paramElement ("growl", "0.8") + "<?note?> " + paramElement ("mix", "0.9"))),
          true },
        { "a processing instruction, a comment, then text",
          wrapState (stateDocument ("Tolvane", paramElement ("mix", "0.9") + "<?note?> <!-- c --> text")), false },
        { "children as start and end tags, comments and spaces between them",
          wrapState (stateDocument ("Tolvane", " <!-- kept --> <PARAM id=\"mix\" value=\"0.9\"></PARAM>\n")), true },
        { "a few levels of foreign elements inside a child",
          wrapState (stateDocument ("Tolvane", "<PARAM id=\"mix\" value=\"0.9\"><a><b/></a></PARAM>")), true },
        { "nesting twenty levels deep", wrapState (stateDocument ("Tolvane", nested (20, paramElement ("mix", "0.9")))),
          false },
        { "a document type, whose entities could expand into markup",
          wrapState ("<?xml version=\"1.0\"?> <!DOCTYPE Tolvane> <Tolvane>" + paramElement ("mix", "0.9")
                     + "</Tolvane>"),
          false },
        { "root tag with a prefix", wrapState (stateDocument ("XTolvane", paramElement ("mix", "0.9"))), false },
    };
}

TEST (SavedState, BadStatesChangeNothing)
{
    for (const auto& c : stateCases())
    {
        PluginProcessor processor;
        // A program index other than the starting 0, so that a reset of the index would be noticed
        // as well.
        processor.setCurrentProgram (4);
        const auto before = allParameterValues (processor);

        processor.setStateInformation (c.bytes.getData(), static_cast<int> (c.bytes.getSize()));

        // Only mix is checked for accepted states, since it is the one value they all carry.
        if (c.changesParameters)
            EXPECT_FLOAT_EQ (getParameter (processor, "mix"), 0.9f) << c.what;
        else
            EXPECT_EQ (allParameterValues (processor), before) << c.what;
        EXPECT_EQ (processor.getCurrentProgram(), 4) << c.what;
    }
}

// A well-formed state of about 35 KB nested 5000 levels deep, from a damaged project or a shared preset: the
// reader would recurse once per level and overflow a host thread's stack. It is refused like any other.
TEST (SavedState, DeeplyNestedStateIsRefusedOnAHostSizedStack)
{
    // Each level adds 3 characters to open and 4 to close, so 5000 levels make 35000 bytes before
    // the rest of the document. The size check below confirms that the nesting was really built.
    const auto bytes = wrapState (stateDocument ("Tolvane", nested (5000, paramElement ("mix", "0.9"))));
    EXPECT_GT (bytes.getSize(), 35000u);

    PluginProcessor processor;
    processor.setCurrentProgram (4);
    const auto before = allParameterValues (processor);
    // Only the loading runs on the small stack. The lambda borrows the processor and the bytes by
    // reference, which works because the call waits for the thread to end.
    runOnOneMebibyteStack ([&]
                           { processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize())); });
    EXPECT_EQ (allParameterValues (processor), before);
}

// Only PARAM children carry parameter values. A child of another tag with a parameter's id is left out: it
// neither sets the parameter nor stands in for its PARAM child in the next saved state.
TEST (SavedState, OnlyParamChildrenAreRead)
{
    // Two children that must be ignored surround a valid one: another tag with the id of mix, and
    // a lower-case param with the id of wander. Letter case therefore matters for the children,
    // although the root tag is accepted in any of the cases tried above.
    const auto bytes =
        wrapState (stateDocument ("Tolvane", "<FOO id=\"mix\" value=\"0.9\"/>" + paramElement ("growl", "0.8")
                                                 + "<param id=\"wander\" value=\"0.9\"/>"));
    PluginProcessor processor;
    processor.setCurrentProgram (4);
    processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));

    EXPECT_FLOAT_EQ (getParameter (processor, "mix"), 0.5f) << "back to its default: it has no PARAM child";
    EXPECT_FLOAT_EQ (getParameter (processor, "wander"), 0.35f);
    EXPECT_FLOAT_EQ (getParameter (processor, "growl"), 0.8f);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_NE (xml, nullptr);
    // Still one child for each parameter: the ignored children were neither kept nor added to the
    // count.
    EXPECT_EQ (xml->getNumChildElements(), 11);
    for (auto* child : xml->getChildIterator())
        EXPECT_EQ (child->getTagName(), "PARAM") << child->getStringAttribute ("id");
    ASSERT_NE (xml->getChildByAttribute ("id", "mix"), nullptr);
    // 0.5 has an exact binary form, so the saved text can be compared as a double without a
    // tolerance.
    EXPECT_EQ (xml->getChildByAttribute ("id", "mix")->getDoubleAttribute ("value"), 0.5);
}

TEST (SavedState, MissingChildReturnsThatParameterToItsDefault)
{
    PluginProcessor source;
    source.setCurrentProgram (3);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
    ASSERT_NE (xml, nullptr);
    // The pointer found by id still belongs to the document; passing true deletes the child as it
    // is taken out.
    xml->removeChildElement (xml->getChildByAttribute ("id", "growl"), true);
    juce::MemoryBlock withoutGrowl;
    // Writes the same wrapper again with a length that fits the shorter text, so the state is well
    // formed and merely lacks growl.
    juce::AudioProcessor::copyXmlToBinary (*xml, withoutGrowl);

    PluginProcessor restored;
    // Loaded first so that growl's default must come from restoring the state and not from a
    // processor nobody has touched.
    restored.setCurrentProgram (2);
    restored.setStateInformation (withoutGrowl.getData(), static_cast<int> (withoutGrowl.getSize()));

    EXPECT_FLOAT_EQ (getParameter (restored, "growl"), 0.35f);
    // Wander and attack still have their children and take the values of program 3, the source's
    // program.
    EXPECT_FLOAT_EQ (getParameter (restored, "wander"), 0.7f);
    EXPECT_FLOAT_EQ (getParameter (restored, "attack"), 0.1f);
}

// A value as it stands in the attribute, which need not be a number, and what the parameter should
// hold afterwards.
struct OddValueCase
{
    const char* id;
    const char* text;
    float expected;
};

TEST (SavedState, OddValuesAreLimitedAndSnapped)
{
    // Finite values outside the range stop at the nearer end, so 7 becomes 1 for mix, and
    // infinities do the same. A value within the range is snapped, -47.7 to -47.5. "nan" has no
    // nearer end and gives wander its default of 0.35.
    const OddValueCase cases[] = {
        { "mix", "7", 1.0f },           { "gate_threshold", "-47.7", -47.5f }, { "attack", "-3", 0.05f },
        { "harmonic_mode", "9", 3.0f }, { "output_gain", "abc", 0.0f },        { "growl", "1e30", 1.0f },
        { "wander", "nan", 0.35f },     { "sensitivity", "inf", 1.0f },        { "release", "-inf", 0.05f },
    };

    for (const auto& c : cases)
    {
        PluginProcessor processor;
        const auto bytes = wrapState (stateDocument ("Tolvane", paramElement (c.id, c.text)));
        processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));

        const float value = getParameter (processor, c.id);
        EXPECT_NEAR (value, c.expected, 1e-5f) << c.id << " = " << c.text;
        // Looks at every parameter, not just the one in the state, because those without a child
        // are set by the same load and must also end up finite and within range.
        for (const auto& spec : plugin::parameterSpecs)
        {
            const float v = getParameter (processor, spec.id);
            EXPECT_TRUE (std::isfinite (v) && v >= spec.start && v <= spec.end) << spec.id << " after " << c.text;
        }
    }
}
} // namespace feedback::test
