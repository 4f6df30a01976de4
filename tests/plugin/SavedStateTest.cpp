// The saved-state bytes: their layout, round trips, and one table of states with what reading each must do.
#include "LaterVersionState.h"
#include "ProcessorFixture.h"
#include "StateBytes.h"
#include "plugin/FactoryPrograms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <utility>

namespace feedback::test
{
using plugin::PluginProcessor;

namespace
{
    // Runs the work on a thread with the stack a Windows host gives its threads by default (1 MiB).
    void runOnOneMebibyteStack (std::function<void()> work)
    {
        // JUCE threads run a virtual method, so this local type carries the callable to run(). The
        // second constructor argument is the stack size in bytes, 1 << 20 = 1,048,576. A reader
        // that recurses once per level of nesting could use that up on a deeply nested state,
        // which a larger stack might hide.
        struct SmallStackThread : juce::Thread
        {
            explicit SmallStackThread (std::function<void()> w) :
                juce::Thread ("1 MiB stack", 1 << 20), job (std::move (w))
            {
            }

            void run() override
            {
                job();
            }

            std::function<void()> job;
        };

        // The callable may refer to the caller's locals, as the one in
        // EveryStateIsTakenOrRefusedAsItsVerdictSays does, so the function waits for the thread
        // before it returns. If the work is still running after 60,000 ms the wait returns false
        // and the assertion fails. A failed assertion leaves this function, not the test that
        // called it.
        SmallStackThread thread (std::move (work));
        ASSERT_TRUE (thread.startThread());
        ASSERT_TRUE (thread.waitForThreadToExit (60000));
    }

    using Values = std::vector<std::pair<const char*, float>>;

    // What reading a state must do: take it, setting the listed values and returning every parameter not
    // listed to its default, or refuse it, keeping every value as it was.
    struct Verdict
    {
        // Picks the comparison the test makes: true compares with the defaults overlaid by the
        // listed values, false with the values read just before the state was handed over.
        bool taken;
        // The results after clamping and snapping, not the text in the state: a mix of 7 is listed
        // as 1. A refusal leaves the list empty and it is not read.
        Values values;
    };

    Verdict takes (Values values)
    {
        return { true, std::move (values) };
    }

    const Verdict refused{ false, {} };

    struct StateCase
    {
        // Labels a failure and, for corpus inputs, is also the key by which
        // EveryKeptFuzzInputHasItsVerdictInTheTable finds the row, so it must then be the label
        // followed by the exact file name.
        std::string what;
        juce::MemoryBlock bytes;
        Verdict verdict;
    };

    // Turns a short list into one expected value per parameter, in the order of parameterSpecs, by
    // which the tests index a processor's values. Each entry starts at its default and a listed
    // value replaces it, so a list of mix 0.9 alone gives 0.9 for mix and defaults for the rest.
    // If an id is listed twice the later entry wins; an id that matches no parameter changes
    // nothing.
    std::vector<float> valuesAfterTaking (const Values& listed)
    {
        std::vector<float> values;
        for (const auto& spec : plugin::parameterSpecs)
            values.push_back (spec.defaultValue);
        // The ids are C strings from different places; making one side a juce::String compares
        // their text rather than their addresses.
        for (const auto& [id, value] : listed)
            for (size_t i = 0; i < plugin::parameterSpecs.size(); ++i)
                if (juce::String (plugin::parameterSpecs[i].id) == id)
                    values[i] = value;
        return values;
    }

    // A program's values carry no ids: position i belongs to parameterSpecs[i]. Both arrays must
    // keep the same order, or a value would be expected under another parameter's id.
    Values programValues (const plugin::FactoryProgram& program)
    {
        Values values;
        for (size_t i = 0; i < plugin::parameterSpecs.size(); ++i)
            values.emplace_back (plugin::parameterSpecs[i].id, program.values[i]);
        return values;
    }

    // For a program state that lacks one child: with the id gone from the list, valuesAfterTaking
    // expects that parameter's default instead of the program's value.
    Values programValuesWithout (const plugin::FactoryProgram& program, const char* id)
    {
        auto values = programValues (program);
        std::erase_if (values, [id] (const auto& entry) { return juce::String (entry.first) == id; });
        return values;
    }

    // Saves from a processor of its own that is gone on return, so the bytes are real plug-in
    // output and share nothing with the processor that will read them.
    juce::MemoryBlock savedProgram (int index)
    {
        PluginProcessor processor;
        processor.setCurrentProgram (index);
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        return state;
    }

    // Makes an older state out of a current one: the saved bytes are unwrapped to XML, the child
    // with this id is removed and deleted (the true), and JUCE wraps the rest again, so the header
    // and stored length fit the shorter text.
    juce::MemoryBlock savedProgramWithout (int index, const char* id)
    {
        const auto state = savedProgram (index);
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
        xml->removeChildElement (xml->getChildByAttribute ("id", id), true);
        juce::MemoryBlock changed;
        juce::AudioProcessor::copyXmlToBinary (*xml, changed);
        return changed;
    }

    // Both corpusCase and the check over the corpus folder put this in front of a file name;
    // spelling it separately in either place could make the check miss rows that exist.
    const char* const corpusLabel = "fuzz corpus: ";

    juce::MemoryBlock corpusState (const char* name)
    {
        juce::MemoryBlock bytes;
        juce::File (TOLVANE_FUZZ_CORPUS_FOLDER).getChildFile ("state").getChildFile (name).loadFileAsData (bytes);
        return bytes;
    }

    StateCase corpusCase (const char* name, Verdict verdict)
    {
        return { corpusLabel + std::string (name), corpusState (name), std::move (verdict) };
    }

    // The ids run from future_0 to future_(count - 1) and name no parameter of the processor. The
    // attributes text is put straight after the id's closing quote, so it has to start with a
    // space or be empty.
    juce::String paramElements (int count, const juce::String& attributes)
    {
        juce::String text;
        for (int i = 0; i < count; ++i)
            text << "<PARAM id=\"future_" << i << "\"" << attributes << "/>";
        return text;
    }

    // The names run a0, a1 and so on because a repeated name would be refused for that reason and
    // hide the limit under test. The leading space lets the text follow another attribute: after
    // id and value, attributes (30) makes 32 on the element and attributes (31) makes 33.
    juce::String attributes (int count)
    {
        juce::String text;
        for (int i = 0; i < count; ++i)
            text << " a" << i << "=\"1\"";
        return text;
    }

    // Builds the document as a std::string so that bytes which are not valid UTF-8 stay as
    // written. The encoding changes the declaration alone; the children are not converted to it,
    // so a row can declare ISO-8859-1 over plain ASCII or over a real Latin-1 byte.
    std::string rawStateDocument (const std::string& children, const std::string& encoding = "UTF-8")
    {
        return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?> <Tolvane>" + children + "</Tolvane>";
    }

    // Builds the rows afresh on each call, reading the corpus files and saving every factory
    // program on the way. The damaged wrappers start from one valid document that is also a row of
    // its own, so a refusal comes from the single change made to it. A taken row also makes a
    // claim about the parameters it does not list: they must go to their defaults.
    std::vector<StateCase> stateTable()
    {
        const auto mix = paramElement ("mix", "0.9");
        const auto valid = stateDocument ("Tolvane", mix + paramElement ("growl", "0.8"));
        auto damagedMagic = wrapState (valid);
        // Offset 2 is the third byte of the four-byte magic number, 0x32 in an intact state; the
        // length and the text behind it stay valid.
        static_cast<char*> (damagedMagic.getData())[2] = 'x';
        auto truncatedAfterHeader = wrapState (valid);
        // Eight bytes are the magic number and the stored length, so no text is left at all.
        truncatedAfterHeader.setSize (8);
        auto cutInsideText = wrapState (valid);
        // Keeps the 8-byte header and the first 32 bytes of text, while the stored length still
        // speaks of the whole text. A length that is too long is not itself a reason to refuse:
        // with complete text behind it, the state in the table is taken.
        cutInsideText.setSize (40);
        // A stray continuation byte where the 9 of mix's "0.9" was: JUCE's reader would take it for "0.".
        auto notUtf8 = wrapState (valid);
        // The 8 skips the header, indexOf finds the 0 of "0.9", and the 2 steps over the 0 and the
        // point to the 9. indexOf counts characters, so the text before that place has to be plain
        // ASCII for the result to serve as a byte offset.
        static_cast<unsigned char*> (notUtf8.getData())[size_t (8 + valid.indexOf ("0.9") + 2)] = 0x80;

        const Values mixOnly{ { "mix", 0.9f } };
        const Values mixAndGrowl{ { "mix", 0.9f }, { "growl", 0.8f } };
        const std::string mixText = mix.toStdString();

        // wrapState's second argument is added to the stored length: minus the text's byte count
        // stores zero, and 0x7fffffff on top of a non-empty text passes 2^31-1. Eight levels are
        // the root, six from nested and the inner element; 256 children are mix and 255 others.
        // Numbers out of range end at the nearest bound, so attack -3 becomes 0.05 and an infinite
        // sensitivity becomes 1, while gate_threshold -47.7 snaps to -47.5. Text that gives no
        // number leaves the default, such as 0.35 for wander.
        std::vector<StateCase> table{
            // The wrapper.
            { "valid document", wrapState (valid), takes (mixAndGrowl) },
            { "stored length longer than the data", wrapState (valid, 1000), takes (mixAndGrowl) },
            { "empty", juce::MemoryBlock(), refused },
            { "eight bytes only", truncatedAfterHeader, refused },
            { "damaged magic number", damagedMagic, refused },
            { "stored length zero", wrapState (valid, -static_cast<int> (valid.getNumBytesAsUTF8())), refused },
            { "stored length above 2^31-1", wrapState (valid, 0x7fffffff), refused },
            { "text cut in the middle", cutInsideText, refused },

            // The root.
            { "root tag in other letter case", wrapState (stateDocument ("TOLVANE", mix)), takes (mixOnly) },
            { "foreign root tag", wrapState (stateDocument ("OtherPlugin", mix)), refused },
            { "root tag in lower case", wrapState (stateDocument ("tolvane", mix)), takes (mixOnly) },
            { "root tag with a prefix", wrapState (stateDocument ("XTolvane", mix)), refused },
            // Another state type whose name begins with ours, and one that ours begins with.
            { "root tag that begins with ours", wrapState (stateDocument ("TolvaneOld", mix)), refused },
            { "root tag that ours begins with", wrapState (stateDocument ("Tolvan", mix)), refused },
            { "attributes on the root", wrapState ("<Tolvane version=\"2\" by=\"someone\">" + mix + "</Tolvane>"),
              takes (mixOnly) },

            // What states of other versions and other hands hold.
            { "a parameter this version does not have",
              wrapState (stateDocument ("Tolvane", paramElement ("future_knob", "1") + mix)), takes (mixOnly) },
            { "an older state without growl's child", savedProgramWithout (3, "growl"),
              takes (programValuesWithout (plugin::factoryPrograms[3], "growl")) },
            { "values out of range, not numbers and not finite",
              wrapState (
                  stateDocument ("Tolvane", paramElement ("mix", "7") + paramElement ("gate_threshold", "-47.7")
                                                + paramElement ("attack", "-3") + paramElement ("harmonic_mode", "9")
                                                + paramElement ("output_gain", "abc") + paramElement ("growl", "1e30")
                                                + paramElement ("wander", "nan") + paramElement ("sensitivity", "inf")
                                                + paramElement ("release", "-inf"))),
              takes ({ { "mix", 1.0f },
                       { "gate_threshold", -47.5f },
                       { "attack", 0.05f },
                       { "harmonic_mode", 3.0f },
                       { "output_gain", 0.0f },
                       { "growl", 1.0f },
                       { "wander", 0.35f },
                       { "sensitivity", 1.0f },
                       { "release", 0.05f } }) },
            // JUCE's parameter state takes a value from a child of any type whose id matches; only PARAM
            // children are ours.
            { "children of other tags with a parameter's id",
              wrapState (stateDocument ("Tolvane", "<FOO id=\"mix\" value=\"0.9\"/>" + paramElement ("growl", "0.8")
                                                       + "<param id=\"wander\" value=\"0.9\"/>")),
              takes ({ { "growl", 0.8f } }) },
            { "a byte order mark, an attribute in other scripts, comments and character data",
              wrapRawText ("\xef\xbb\xbf<Tolvane><!-- \xe2\x99\xaa --><![CDATA[<x>]]><PARAM id=\"mix\" value=\"0.9\" "
                           "n\xc3\xa4me=\"\xe6\x97\xa5\xf0\x9f\x8e\xb8\"/></Tolvane>"),
              takes (mixOnly) },
            { "a declared encoding other than UTF-8 over plain ASCII",
              wrapRawText (rawStateDocument (mixText, "ISO-8859-1")), takes (mixOnly) },
            { "a processing instruction and text inside a comment",
              wrapState (stateDocument ("Tolvane", "<!-- <?note?>text -->" + mix)), takes (mixOnly) },
            { "a processing instruction between two children",
              wrapState (stateDocument ("Tolvane", paramElement ("growl", "0.8") + "<?note?> " + mix)),
              takes (mixAndGrowl) },
            // JUCE's reader looped for ever on these; they are well-formed.
            { "a processing instruction followed by text in the body",
              wrapState (stateDocument ("Tolvane", mix + "<?note?>text")), takes (mixOnly) },
            { "a processing instruction, a comment, then text",
              wrapState (stateDocument ("Tolvane", mix + "<?note?> <!-- c --> text")), takes (mixOnly) },
            { "children as start and end tags, comments and spaces between them",
              wrapState (stateDocument ("Tolvane", " <!-- kept --> <PARAM id=\"mix\" value=\"0.9\"></PARAM>\n")),
              takes (mixOnly) },
            { "a few levels of foreign elements inside a child",
              wrapState (stateDocument ("Tolvane", "<PARAM id=\"mix\" value=\"0.9\"><a><b/></a></PARAM>")),
              takes (mixOnly) },

            // Limits: what a state could need is read, one more is refused.
            { "eight levels of elements", wrapState (stateDocument ("Tolvane", mix + nested (6, "<x/>"))),
              takes (mixOnly) },
            { "nine levels of elements", wrapState (stateDocument ("Tolvane", mix + nested (7, "<x/>"))), refused },
            { "nesting twenty levels deep", wrapState (stateDocument ("Tolvane", nested (20, mix))), refused },
            { "nesting 5000 levels deep (35 KB)", wrapState (stateDocument ("Tolvane", nested (5000, mix))), refused },
            { "32 attributes on a child",
              wrapState (stateDocument ("Tolvane", "<PARAM id=\"mix\" value=\"0.9\"" + attributes (30) + "/>")),
              takes (mixOnly) },
            { "33 attributes on a child",
              wrapState (stateDocument ("Tolvane", "<PARAM id=\"mix\" value=\"0.9\"" + attributes (31) + "/>")),
              refused },
            { "33 attributes on the root", wrapState ("<Tolvane" + attributes (33) + ">" + mix + "</Tolvane>"),
              refused },
            { "256 children", wrapState (stateDocument ("Tolvane", mix + paramElements (255, " value=\"1\""))),
              takes (mixOnly) },
            { "257 children", wrapState (stateDocument ("Tolvane", mix + paramElements (256, " value=\"1\""))),
              refused },
            { "257 children of a foreign element",
              wrapState (stateDocument ("Tolvane", mix + "<FOO>" + paramElements (257, {}) + "</FOO>")), refused },
            { "4000 attributes (35 KB)", wrapState (hostileDocument (Excess::attributes, 35000)), refused },
            { "children filling 35 KB", wrapState (hostileDocument (Excess::children, 35000)), refused },
            { "a value of 35 KB", wrapState (hostileDocument (Excess::attributeValue, 35000)),
              takes ({ { "mix", 1.0f } }) },
            { "a value filling 256 KiB", wrapState (hostileDocument (Excess::attributeValue, 256 * 1024)),
              takes ({ { "mix", 1.0f } }) },
            { "a value filling 1 MiB", wrapState (hostileDocument (Excess::attributeValue, 1 << 20)), refused },

            // Declarations: an entity could expand into markup, or into a billion copies of some.
            { "a document type",
              wrapState ("<?xml version=\"1.0\"?> <!DOCTYPE Tolvane> <Tolvane>" + mix + "</Tolvane>"), refused },
            { "an entity declared and used in a value",
              wrapState (
                  "<!DOCTYPE Tolvane [<!ENTITY v \"0.9\">]><Tolvane><PARAM id=\"mix\" value=\"&v;\"/></Tolvane>"),
              refused },
            { "nested entities that would expand a billion times",
              wrapState (
                  "<!DOCTYPE Tolvane [<!ENTITY a \"0.9\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                  "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
                  "<Tolvane><PARAM id=\"mix\" value=\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"/></Tolvane>"),
              refused },
            { "an external entity",
              wrapState ("<!DOCTYPE Tolvane [<!ENTITY v SYSTEM \"/etc/hostname\">]><Tolvane><PARAM id=\"mix\" "
                         "value=\"&v;\"/></Tolvane>"),
              refused },
            { "an entity reference that nothing declares",
              wrapState (stateDocument ("Tolvane", "<PARAM id=\"mix\" value=\"&v;\"/>")), refused },

            // Text that is not UTF-8.
            { "a stray continuation byte in a value", notUtf8, refused },
            { "Latin-1 text under a Latin-1 declaration",
              wrapRawText (rawStateDocument ("<PARAM id=\"mix\" value=\"0.9\" n=\"\xe9\"/>", "ISO-8859-1")), refused },
            { "an overlong form", wrapRawText (rawStateDocument ("<PARAM id=\"mix\" value=\"0.9\" n=\"\xc0\xaf\"/>")),
              refused },
            { "a surrogate", wrapRawText (rawStateDocument ("<PARAM id=\"mix\" value=\"0.9\" n=\"\xed\xa0\x80\"/>")),
              refused },
            { "a code point past U+10FFFF",
              wrapRawText (rawStateDocument ("<PARAM id=\"mix\" value=\"0.9\" n=\"\xf4\x90\x80\x80\"/>")), refused },
            { "a lead byte without its continuation bytes",
              wrapRawText (rawStateDocument ("<PARAM id=\"mix\" value=\"0.9\" n=\"\xe2\x82\"/>")), refused },
            { "UTF-16 with its byte order mark",
              wrapRawText (std::string_view ("\xff\xfe<\0T\0o\0l\0v\0a\0n\0e\0/\0>\0", 22)), refused },

            // Malformed markup.
            { "a repeated attribute",
              wrapState (stateDocument ("Tolvane", "<PARAM id=\"mix\" value=\"0.9\" value=\"0.2\"/>")), refused },
            { "text that is not XML", wrapState ("this is not xml at all"), refused },
            { "an end tag that does not match", wrapState ("<Tolvane>" + mix + "</Tolvan>"), refused },
            { "the root never closed", wrapState ("<Tolvane>" + mix), refused },
            { "an unquoted value", wrapState (stateDocument ("Tolvane", "<PARAM id=\"mix\" value=0.9/>")), refused },
            { "a '<' inside a value", wrapState (stateDocument ("Tolvane", "<PARAM id=\"mix\" value=\"<0.9\"/>")),
              refused },
            { "a control character", wrapRawText (rawStateDocument ("<PARAM id=\"mix\" value=\"0.9\x01\"/>")),
              refused },
            { "a reference to character zero",
              wrapState (stateDocument ("Tolvane", "<PARAM id=\"mix\" value=\"0.9&#0;\"/>")), refused },
            // JUCE's reader stopped after the root element and took such a state; it is not XML.
            { "text after the root element", wrapState (valid + "<Tolvane/>"), refused },

            // The kept fuzz inputs.
            corpusCase ("crash-invalid-utf8-read-past-text", refused),
            corpusCase ("crash-nesting-5000-deep", refused),
            corpusCase ("crash-repeated-value-attribute", refused),
            corpusCase ("crash-utf8-lead-without-continuation", refused),
            corpusCase ("seed-document-type-with-entity", refused),
            corpusCase ("seed-full", takes (programValues (plugin::factoryPrograms[2]))),
            corpusCase ("seed-long-length", takes ({ { "mix", 0.1f } })),
            corpusCase ("seed-other-root", takes (mixOnly)),
            corpusCase ("seed-out-of-range",
                        takes ({ { "mix", 1.0f }, { "attack", 0.05f }, { "growl", 1.0f }, { "wander", 0.35f } })),
            corpusCase ("stall-processing-instruction-in-body", refused),
            corpusCase ("stall-processing-instruction-then-text", refused),
        };

        // JUCE's own output for every factory program.
        for (size_t i = 0; i < plugin::factoryPrograms.size(); ++i)
            table.push_back ({ std::string ("saved ") + plugin::factoryPrograms[i].name, savedProgram (int (i)),
                               takes (programValues (plugin::factoryPrograms[i])) });
        return table;
    }

    void restore (PluginProcessor& processor, const juce::MemoryBlock& bytes)
    {
        processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
    }

    // Some session cases call this and drop the result, for its effect on the processor: a save in
    // the middle decides which values JUCE's tree already holds when the next step runs.
    juce::MemoryBlock save (PluginProcessor& processor)
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        return state;
    }

    // A state that names growl alone, as a host or an older project may hand over.
    juce::MemoryBlock growlOnly()
    {
        // The other parameters are left to the rule that an absent one returns to its default. One
        // that already stands there does not change, so nothing prompts JUCE's tree to write it,
        // and that is where a value could go missing from the next save.
        return wrapState (stateDocument ("Tolvane", paramElement ("growl", "0.8")));
    }

    // What a session did since the processor was created, and the values its next saved state must hold
    // (the listed ones, every other parameter at its default).
    struct SessionCase
    {
        std::string what;
        // Receives a newly created processor and leaves it ready to be saved; the save that is
        // checked is made by the test, not by the steps.
        std::function<void (PluginProcessor&)> steps;
        // Expanded by valuesAfterTaking, so an empty list means defaults throughout.
        Values values;
        std::vector<std::string> carried = {}; // children of no parameter, to be saved again verbatim
    };

    // The rows aim at moments when a parameter and JUCE's tree can disagree: a value already at
    // its default, one clamped to where the parameter stood, a NaN, children without a value, and
    // children that belong to no parameter. After each of them the next save must still be
    // complete.
    std::vector<SessionCase> sessionTable()
    {
        const Values growl{ { "growl", 0.8f } };
        // A first save brings JUCE's tree up to date; from then on it writes a value only for a parameter that
        // changes.
        const auto savedOnceThen = [] (std::function<void (PluginProcessor&)> more)
        {
            // The returned callable runs after this helper has ended, so it holds its own copy of
            // more; a reference would dangle.
            return [more] (PluginProcessor& processor)
            {
                save (processor);
                more (processor);
            };
        };
        // Keeps the block by value for the same reason, as rows pass temporaries such as
        // growlOnly().
        const auto restoring = [] (juce::MemoryBlock bytes)
        { return [bytes] (PluginProcessor& processor) { restore (processor, bytes); }; };

        // The same children are gathered twice: joined for the state to restore, and one by one so
        // that the test can look for each in the saved text without depending on their order.
        juce::String laterChildren;
        std::vector<std::string> later;
        for (const auto* child : laterVersionChildren)
        {
            laterChildren << child;
            later.emplace_back (child);
        }
        // growl stands last, so the reader has to get past all the unknown children to reach it.
        const auto laterState = wrapState (stateDocument ("Tolvane", laterChildren + paramElement ("growl", "0.8")));

        // Names every parameter but gives a value to growl alone. An id without a value must count
        // as absent and yield the default, and the next save must write a number there rather than
        // leave the attribute out again.
        juce::String withoutValues = paramElement ("growl", "0.8");
        for (const auto& spec : plugin::parameterSpecs)
            if (juce::String (spec.id) != "growl")
                withoutValues << "<PARAM id=\"" << spec.id << "\"/>";

        return {
            { "a fresh instance", [] (PluginProcessor&) {}, {} },
            { "a state naming growl alone, after a first save", savedOnceThen (restoring (growlOnly())), growl },
            { "a state naming growl alone, twice",
              savedOnceThen (
                  [] (PluginProcessor& processor)
                  {
                      // By the second restore growl is at 0.8 and the others are at their
                      // defaults, so no parameter changes and JUCE's tree gets no prompt to write.
                      // The save that follows must hold every value all the same.
                      restore (processor, growlOnly());
                      save (processor);
                      restore (processor, growlOnly());
                  }),
              growl },
            { "a state naming growl alone over a program",
              [] (PluginProcessor& processor)
              {
                  // Loading program 3 sets the parameters and the save puts its values into the
                  // tree. Restoring growl alone must then bring the others back to their defaults
                  // in the tree too, or program 3's values would turn up in the next saved state.
                  processor.setCurrentProgram (3);
                  save (processor);
                  restore (processor, growlOnly());
              },
              growl },
            { "a state of an earlier version, its other children without values",
              savedOnceThen (restoring (wrapState (stateDocument ("Tolvane", withoutValues)))), growl },
            { "a state with values that are not numbers",
              savedOnceThen (restoring (
                  wrapState (stateDocument ("Tolvane", paramElement ("mix", "nan") + paramElement ("wander", "-nan")
                                                           + paramElement ("growl", "0.8"))))),
              growl },
            { "values out of range or not numbers, where the parameters already stood",
              [] (PluginProcessor& processor)
              {
                  // mix is put where the restored 7 will be clamped to, and output_gain already
                  // has the default that "abc" falls back on, so the restore moves neither. The
                  // save must write 1 and 0, not the 7 and the "abc" that came in.
                  setParameter (processor, "mix", 1.0f);
                  save (processor);
                  restore (processor, wrapState (stateDocument ("Tolvane", paramElement ("mix", "7")
                                                                               + paramElement ("output_gain", "abc")
                                                                               + paramElement ("growl", "0.8"))));
              },
              { { "mix", 1.0f }, { "growl", 0.8f } } },
            { "a parameter the host left holding NaN",
              savedOnceThen (
                  [] (PluginProcessor& processor)
                  {
                      setParameter (processor, "growl", 0.8f);
                      setParameter (processor, "mix", 0.9f);
                      // NaN takes the place of the 0.9 set just before. mix is not among the
                      // expected values, so the save must hold its default, 0.5, and neither the
                      // NaN nor the earlier 0.9, while growl keeps its 0.8.
                      processor.parameterState.getParameter ("mix")->setValueNotifyingHost (std::nanf (""));
                  }),
              growl },
            { "a parameter this version does not have",
              savedOnceThen (restoring (wrapState (
                  stateDocument ("Tolvane", paramElement ("future_knob", "1") + paramElement ("growl", "0.8"))))),
              growl,
              { paramElement ("future_knob", "1").toStdString() } },
            { "a later version's state", savedOnceThen (restoring (laterState)), growl, later },
            { "a later version's state, then a program and a knob",
              [laterState] (PluginProcessor& processor)
              {
                  // The unknown children come in with this state and must outlast a save, a
                  // program change and a moved parameter: they are expected again, word for word,
                  // beside program 2's values.
                  restore (processor, laterState);
                  save (processor);
                  processor.setCurrentProgram (2);
                  setParameter (processor, "mix", 0.9f);
              },
              []
              {
                  // Called on the spot to build the list. mix is taken out of program 2's values
                  // before 0.9 is added, which leaves one entry per parameter.
                  auto values = programValuesWithout (plugin::factoryPrograms[2], "mix");
                  values.emplace_back ("mix", 0.9f);
                  return values;
              }(),
              later },
            { "a program loaded after a state naming growl alone",
              savedOnceThen (
                  [] (PluginProcessor& processor)
                  {
                      // The program comes last, so growl too must be saved with program 2's value,
                      // and the defaults that the restore put in place must not reappear.
                      restore (processor, growlOnly());
                      processor.setCurrentProgram (2);
                  }),
              programValues (plugin::factoryPrograms[2]) },
        };
    }
} // namespace

// Each state is read on a host-sized stack by a processor whose every parameter stands at the end of its range,
// a setting no state in the table holds.
TEST (SavedState, EveryStateIsTakenOrRefusedAsItsVerdictSays)
{
    for (const auto& c : stateTable())
    {
        SCOPED_TRACE (c.what);
        PluginProcessor processor;
        // The program is loaded before the values are moved, because loading it sets the
        // parameters and would undo the range ends.
        processor.setCurrentProgram (4);
        for (const auto& spec : plugin::parameterSpecs)
            setParameter (processor, spec.id, spec.end);
        // Read back from the processor rather than taken from spec.end, so a refusal is judged
        // against what the processor really held, even if setting a value rounds it.
        const auto before = allParameterValues (processor);

        // Reading alone runs on the small stack. The call waits for that thread, so the values can
        // be read afterwards from this one without a race.
        runOnOneMebibyteStack ([&] { processor.setStateInformation (c.bytes.getData(), int (c.bytes.getSize())); });

        const auto after = allParameterValues (processor);
        if (c.verdict.taken)
        {
            const auto expected = valuesAfterTaking (c.verdict.values);
            // A row may list a value at the end of its range, such as mix 1, but the parameters it
            // leaves out return to their defaults and make the difference. If the whole list
            // matched the starting values, a pass would prove nothing.
            ASSERT_NE (expected, before) << "taking and refusing this state would look the same";
            for (size_t i = 0; i < after.size(); ++i)
                EXPECT_NEAR (after[i], expected[i], 1e-4f) << plugin::parameterSpecs[i].id;
        }
        else
        {
            // Exact, unlike the 1e-4 allowed above: a refused state must not write to any
            // parameter, so even a rounding difference counts as a change.
            EXPECT_EQ (after, before);
        }
        EXPECT_EQ (processor.getCurrentProgram(), 4) << "restoring a state does not change the program index";
    }
}

TEST (SavedState, EveryKeptFuzzInputHasItsVerdictInTheTable)
{
    // Takes in every row, corpus or not; the label in front keeps a file name from matching an
    // ordinary row.
    std::set<std::string> listed;
    for (const auto& c : stateTable())
        listed.insert (c.what);

    // The search does not descend into subfolders (the false). It goes from the folder to the
    // table, so a newly kept input fails here until a corpusCase row gives it a verdict.
    const auto folder = juce::File (TOLVANE_FUZZ_CORPUS_FOLDER).getChildFile ("state");
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
        EXPECT_TRUE (listed.contains (corpusLabel + file.getFileName().toStdString())) << file.getFileName();
}

TEST (SavedState, BytesHaveTheWrapperLayout)
{
    PluginProcessor processor;
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    const auto* bytes = static_cast<const juce::uint8*> (state.getData());
    // The layout is 8 bytes of header, the text and a zero byte, so more than 9 means that there
    // is some text. This has to stop the test, because getSize() - 9 below is unsigned and would
    // wrap round for a smaller state.
    ASSERT_GT (state.getSize(), 9u);
    // Read as a little-endian 32-bit number, these four bytes are 0x21324356. A state with one of
    // them changed is refused, as the damaged row in the table shows.
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The stored length counts the text alone, without header or closing zero: a state of 509
    // bytes stores 500.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), state.getSize() - 9);
    EXPECT_EQ (bytes[state.getSize() - 1], 0);

    // Reads from behind the header up to the first zero byte. The byte count compared below thus
    // also shows that no zero stands inside the text, since one would make it shorter than
    // getSize() - 9.
    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Tolvane>")) << text;
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_EQ (text.getNumBytesAsUTF8(), state.getSize() - 9);

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    // One child per parameter and nothing more from a new processor. The number is written out
    // here and in TheNextSavedStateHoldsOnlyOurRootAndParamChildren, so a new parameter means
    // changing both.
    EXPECT_EQ (xml->getNumChildElements(), 11);
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_TRUE (child->hasAttribute ("id"));
        EXPECT_TRUE (child->hasAttribute ("value"));
    }
}

// The source leaves program 3 in three parameters and the other processor starts from program 1,
// so equal values have to come from the bytes. Numbers such as 6.37 and -7.3 have no exact binary
// form, yet the text must read back to the very same floats, as the comparison allows no
// tolerance.
TEST (SavedState, RoundTripRestoresEveryValueExactly)
{
    PluginProcessor source;
    source.setCurrentProgram (3);
    setParameter (source, "attack", 6.37f);
    setParameter (source, "gate_threshold", -52.5f);
    setParameter (source, "output_gain", -7.3f);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    PluginProcessor restored;
    restored.setCurrentProgram (1);
    restored.setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    EXPECT_EQ (allParameterValues (restored), allParameterValues (source));
}

// A saved project says how it sounded: whatever the session did before, the state holds one PARAM child with a
// value for every parameter, that value is the parameter's, and the state alone brings it back.
TEST (SavedState, EverySavedStateHoldsEveryParameterValue)
{
    for (const auto& c : sessionTable())
    {
        SCOPED_TRACE (c.what);
        PluginProcessor processor;
        c.steps (processor);
        // Saved once, straight after the steps: a save can itself bring the tree up to date, so
        // checking a second one could hide a value that the first left out.
        const auto saved = save (processor);
        const auto expected = valuesAfterTaking (c.values);

        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "Tolvane");
        for (size_t i = 0; i < plugin::parameterSpecs.size(); ++i)
        {
            const juce::String id = plugin::parameterSpecs[i].id;
            // Counted rather than looked up, since a lookup stops at the first match and would
            // overlook a second PARAM child with the same id.
            int children = 0;
            for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
                if (child->getStringAttribute ("id") == id)
                {
                    ++children;
                    const auto text = child->getStringAttribute ("value");
                    // A missing attribute reads as empty text, which containsOnly would accept,
                    // hence the test for emptiness. The allowed characters cover signs, decimals
                    // and exponents such as 1e-05 and shut out nan, inf and abc. The number alone
                    // would not do: "abc" reads as 0, which is just what output_gain is expected
                    // to hold.
                    EXPECT_TRUE (text.isNotEmpty() && text.containsOnly ("-+.0123456789e")) << id << ": " << text;
                    EXPECT_NEAR (text.getDoubleValue(), expected[i], 1e-6) << id;
                }
            EXPECT_EQ (children, 1) << id;
        }
        // Skips the 8-byte header and leaves off the closing zero, 9 bytes in all. The carried
        // children are sought in this raw text because a comparison of parsed elements could miss
        // a changed order of attributes or another spelling.
        const std::string text (static_cast<const char*> (saved.getData()) + 8, saved.getSize() - 9);
        for (const auto& child : c.carried)
            EXPECT_NE (text.find (child), std::string::npos) << child << " is not in " << text;

        PluginProcessor reopened;
        // Starting from the range ends, a saved state that is refused, or that leaves a parameter
        // untouched, shows up as a difference from the expected values.
        for (const auto& spec : plugin::parameterSpecs)
            setParameter (reopened, spec.id, spec.end);
        restore (reopened, saved);
        const auto values = allParameterValues (reopened);
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR (values[i], expected[i], 1e-6f) << plugin::parameterSpecs[i].id;
    }
}

// What is left out of a state read is left out of the next one saved: a child of another tag with a
// parameter's id does not stand in for its PARAM child, and a root tag in other letters is saved as ours.
TEST (SavedState, TheNextSavedStateHoldsOnlyOurRootAndParamChildren)
{
    // The root differs from ours in letter case alone, so the state is taken, while the FOO child
    // offers a mix of 0.9 that must be neither applied nor written out again.
    const auto bytes =
        wrapState (stateDocument ("TOLVANE", "<FOO id=\"mix\" value=\"0.9\"/>" + paramElement ("growl", "0.8")));
    PluginProcessor processor;
    processor.setCurrentProgram (4);
    processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Tolvane");
    EXPECT_EQ (xml->getNumChildElements(), 11);
    for (auto* child : xml->getChildIterator())
        EXPECT_EQ (child->getTagName(), "PARAM") << child->getStringAttribute ("id");
    // getChildByAttribute returns null when nothing matches, so the pointer may be followed in the
    // next line only after this assertion.
    ASSERT_NE (xml->getChildByAttribute ("id", "mix"), nullptr);
    // 0.5 is the default of mix; 0.9 would mean that the FOO child had been read as the parameter.
    // A float holds 0.5 exactly, so no tolerance is needed, whereas 0.8 for growl is rounded on
    // its way through a float and is compared with one.
    EXPECT_EQ (xml->getChildByAttribute ("id", "mix")->getDoubleAttribute ("value"), 0.5);
    EXPECT_NEAR (xml->getChildByAttribute ("id", "growl")->getDoubleAttribute ("value"), 0.8, 1e-6);
}
} // namespace feedback::test
