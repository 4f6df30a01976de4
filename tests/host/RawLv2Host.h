// A bare LV2 host for tests that need what JUCE's LV2 hosting hides: the plug-in's binary opened with dlopen,
// its ports read from the bundle's TTL with lilv, each call of the LV2 instance interface (activate, run,
// deactivate, the state interface) made by the test itself, and the atom messages on the ports as bytes.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace feedback::test
{
// The host's URI-to-number map, offered to the plug-in as urid:map and urid:unmap.
class UridMap
{
public:
    UridMap() : mapFeatureData{ this, &UridMap::mapUri }, unmapFeatureData{ this, &UridMap::unmapUrid }
    {
    }

    UridMap (const UridMap&) = delete;
    UridMap& operator= (const UridMap&) = delete;

    // Searches the known strings first, so the same URI gets the same number each time: the first
    // two URIs get 1 and 2, and asking for the first again gives 1. Numbers start at 1 because 0
    // is not a valid URID.
    LV2_URID map (const std::string& uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return static_cast<LV2_URID> (i + 1);
        uris.push_back (uri);
        return static_cast<LV2_URID> (uris.size());
    }

    const char* unmap (LV2_URID urid) const
    {
        // Zero and numbers not yet handed out give null; checking for 1 first also keeps urid - 1
        // from wrapping round.
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }

    LV2_URID_Map* mapFeature()
    {
        return &mapFeatureData;
    }

    LV2_URID_Unmap* unmapFeature()
    {
        return &unmapFeatureData;
    }

private:
    static LV2_URID mapUri (LV2_URID_Map_Handle self, const char* uri)
    {
        return static_cast<UridMap*> (self)->map (uri);
    }

    static const char* unmapUrid (LV2_URID_Unmap_Handle self, LV2_URID urid)
    {
        return static_cast<UridMap*> (self)->unmap (urid);
    }

    std::vector<std::string> uris; // a string's URID is its index + 1
    LV2_URID_Map mapFeatureData;
    LV2_URID_Unmap unmapFeatureData;
};

enum class PortKind
{
    audioInput,
    audioOutput,
    controlInput,
    controlOutput,
    atomInput,
    atomOutput,
};

struct PortInfo
{
    uint32_t index;
    PortKind kind;
    float defaultValue; // of a control input
};

// What the bundle's TTL says about one plug-in: its binary and its ports, read with lilv.
struct PluginDescription
{
    std::string binaryPath;
    std::vector<PortInfo> ports;
};

// Copies everything it needs into the description, because the plug-in and port pointers belong to
// the lilv world, which is freed on return.
inline PluginDescription describePlugin (const std::string& bundleFolder, const std::string& pluginUri)
{
    // Declared before the nodes, so it is destroyed after them: lilv nodes have to be freed while
    // their world still exists.
    const std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> world (lilv_world_new(), lilv_world_free);
    const auto nodeFree = [] (LilvNode* node) { lilv_node_free (node); };
    using Node = std::unique_ptr<LilvNode, decltype (nodeFree)>;
    const auto uriNode = [&] (const char* uri) { return Node (lilv_new_uri (world.get(), uri), nodeFree); };

    // The slash marks the URI as a folder. Without it, relative paths in the TTL would be resolved
    // against the parent folder.
    const Node bundle (lilv_new_file_uri (world.get(), nullptr, (bundleFolder + "/").c_str()), nodeFree);
    lilv_world_load_bundle (world.get(), bundle.get());
    const Node uri = uriNode (pluginUri.c_str());
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uri.get());
    if (plugin == nullptr)
        throw std::runtime_error ("no plug-in " + pluginUri + " in " + bundleFolder);

    PluginDescription description;
    // lilv allocates the parsed path, so it is copied into the description and then released with
    // lilv_free.
    char* binary = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_library_uri (plugin)), nullptr);
    description.binaryPath = binary;
    lilv_free (binary);

    const Node input = uriNode (LILV_URI_INPUT_PORT), audio = uriNode (LILV_URI_AUDIO_PORT),
               control = uriNode (LILV_URI_CONTROL_PORT), atom = uriNode (LV2_ATOM__AtomPort);
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        const bool isInput = lilv_port_is_a (plugin, port, input.get());
        // The kind is only a starting value: each branch below replaces it or throws.
        PortInfo info{ i, PortKind::audioInput, 0.0f };
        if (lilv_port_is_a (plugin, port, audio.get()))
            info.kind = isInput ? PortKind::audioInput : PortKind::audioOutput;
        else if (lilv_port_is_a (plugin, port, control.get()))
            info.kind = isInput ? PortKind::controlInput : PortKind::controlOutput;
        else if (lilv_port_is_a (plugin, port, atom.get()))
            info.kind = isInput ? PortKind::atomInput : PortKind::atomOutput;
        else
            throw std::runtime_error ("port " + std::to_string (i) + " is of a kind this host does not know");

        // Stays null when the port declares no default, which leaves defaultValue at 0. Otherwise
        // the node is the caller's to free, and lilv_node_free accepts null as well.
        LilvNode* defaultNode = nullptr;
        lilv_port_get_range (plugin, port, &defaultNode, nullptr, nullptr);
        if (defaultNode != nullptr)
            info.defaultValue = lilv_node_as_float (defaultNode);
        lilv_node_free (defaultNode);
        description.ports.push_back (info);
    }
    return description;
}

// One buffer per port: audio, a control value, or an atom sequence (8-byte aligned, as atoms must be).
class PortBuffers
{
public:
    static constexpr uint32_t atomCapacity = 8192;

    PortBuffers (const std::vector<PortInfo>& portList, uint32_t maxBlockLength) : ports (portList)
    {
        for (const auto& port : ports)
        {
            const bool isAtom = port.kind == PortKind::atomInput || port.kind == PortKind::atomOutput;
            const bool isAudio = port.kind == PortKind::audioInput || port.kind == PortKind::audioOutput;
            // Counted in 8-byte words, which gives the alignment. An atom port gets 8192 / 8 =
            // 1024 words; an audio port gets one word per sample, twice what its floats need; a
            // control port gets one word, with the float in its first four bytes.
            const size_t words = isAtom ? atomCapacity / 8 : isAudio ? maxBlockLength : 1;
            auto& buffer = buffers.emplace_back (words, 0);
            if (port.kind == PortKind::controlInput)
                std::memcpy (buffer.data(), &port.defaultValue, sizeof (float));
        }
    }

    void* data (uint32_t index)
    {
        // The ports are listed by ascending index from 0, so a port's index is also its buffer's
        // position. The memory stays in place when the PortBuffers object is moved, but goes when
        // it is destroyed, so the plug-in must be connected elsewhere before it runs again.
        return buffers.at (index).data();
    }

    // Before a run, as a host readies them: an input sequence holding the given events (or none), an output
    // sequence's size set to the room the plug-in may fill.
    void prepareSequences (const std::vector<uint8_t>& inputEvents = {})
    {
        for (const auto& port : ports)
        {
            auto* sequence = static_cast<LV2_Atom_Sequence*> (data (port.index));
            if (port.kind == PortKind::atomOutput)
            {
                // An atom's size leaves out its own 8-byte header, so 8192 bytes offer 8184. The
                // plug-in overwrites this with the size it used, which is why it is set again
                // before each run.
                sequence->atom.size = atomCapacity - sizeof (LV2_Atom);
            }
            else if (port.kind == PortKind::atomInput)
            {
                // The size covers the sequence body's 8 bytes plus the events, so an empty
                // sequence has size 8, not 0. The events start 16 bytes into the buffer and must
                // therefore fit in 8176 bytes.
                sequence->atom.size = static_cast<uint32_t> (sizeof (LV2_Atom_Sequence_Body) + inputEvents.size());
                sequence->body = LV2_Atom_Sequence_Body{ 0, 0 };
                std::memcpy (sequence + 1, inputEvents.data(), inputEvents.size());
            }
        }
    }

    // An output port starts out as a Chunk, LV2's way of offering plain room to fill; the plug-in
    // changes the type when it writes a sequence.
    void setSequenceTypes (LV2_URID sequenceType, LV2_URID chunkType)
    {
        for (const auto& port : ports)
            if (port.kind == PortKind::atomInput)
                static_cast<LV2_Atom*> (data (port.index))->type = sequenceType;
            else if (port.kind == PortKind::atomOutput)
                static_cast<LV2_Atom*> (data (port.index))->type = chunkType;
    }

    const LV2_Atom_Sequence* output() const
    {
        // Takes the first atom output, and gives null when the plug-in has none.
        for (const auto& port : ports)
            if (port.kind == PortKind::atomOutput)
                return reinterpret_cast<const LV2_Atom_Sequence*> (buffers.at (port.index).data());
        return nullptr;
    }

private:
    std::vector<PortInfo> ports;
    std::vector<std::vector<uint64_t>> buffers;
};

// The state an LV2 host saves with its project: the properties the plug-in stored, each with its type.
struct StoredProperty
{
    std::vector<uint8_t> value;
    uint32_t type;
    uint32_t flags;
};
using StoredState = std::map<LV2_URID, StoredProperty>;

// One instance of the plug-in in the binary, created with the features a host like Ardour offers.
class RawLv2Instance
{
public:
    static constexpr uint32_t maxBlockLength = 512;

    // The steps depend on each other: the TTL gives the binary's path, the binary gives the
    // descriptor, and instantiate needs the complete feature list. If a step throws, the
    // destructor does not run, so cleanup is not called without a handle.
    RawLv2Instance (const std::string& bundleFolder, const std::string& pluginUri, double sampleRate) :
        description (describePlugin (bundleFolder, pluginUri))
    {
        // Never closed: JUCE's client keeps threads and statics of its own for the life of the process.
        library = dlopen (description.binaryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            throw std::runtime_error (std::string ("dlopen: ") + dlerror());
        const auto entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
        if (entry == nullptr)
            throw std::runtime_error ("the binary has no lv2_descriptor");
        // LV2 numbers a binary's plug-ins from 0 and ends the list with null. The loop stops at
        // the matching URI, or leaves descriptor null when there is none.
        for (uint32_t i = 0; (descriptor = entry (i)) != nullptr; ++i)
            if (pluginUri == descriptor->URI)
                break;
        if (descriptor == nullptr)
            throw std::runtime_error ("the binary does not describe " + pluginUri);

        const LV2_URID intType = urids.map (LV2_ATOM__Int);
        // The options hold pointers to members of this object, which is one reason it must not be
        // copied. The entry with key 0 and a null value ends the array.
        options = {
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType,
              &minimumBlock },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType,
              &maximumBlock },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType,
              &sequenceSize },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        featureList = { { LV2_URID__map, urids.mapFeature() },
                        { LV2_URID__unmap, urids.unmapFeature() },
                        { LV2_OPTIONS__options, options.data() },
                        { LV2_BUF_SIZE__boundedBlockLength, nullptr } };
        // Pointers are taken only once featureList is complete, as growing it later would leave
        // them dangling. LV2 expects the array to end with null.
        for (auto& feature : featureList)
            features.push_back (&feature);
        features.push_back (nullptr);

        handle = descriptor->instantiate (descriptor, sampleRate, bundleFolder.c_str(), features.data());
        if (handle == nullptr)
            throw std::runtime_error ("instantiate failed");
    }

    ~RawLv2Instance()
    {
        // Unlike ClapInstance, this class does not record whether it is active, so the test has to
        // deactivate before the instance goes away.
        descriptor->cleanup (handle);
    }

    RawLv2Instance (const RawLv2Instance&) = delete;
    RawLv2Instance& operator= (const RawLv2Instance&) = delete;

    // Each call gives a new, independent set, so a test can switch between several with connect.
    // The plug-in does not use a set until it is connected.
    PortBuffers makeBuffers()
    {
        PortBuffers buffers (description.ports, maxBlockLength);
        buffers.setSequenceTypes (urids.map (LV2_ATOM__Sequence), urids.map (LV2_ATOM__Chunk));
        return buffers;
    }

    void connect (PortBuffers& buffers)
    {
        for (const auto& port : description.ports)
            descriptor->connect_port (handle, port.index, buffers.data (port.index));
    }

    void activate()
    {
        descriptor->activate (handle);
    }

    void deactivate()
    {
        descriptor->deactivate (handle);
    }

    // One run over the connected buffers, the control input carrying the given events.
    void run (PortBuffers& buffers, uint32_t samples, const std::vector<uint8_t>& inputEvents = {})
    {
        // Prepares the buffers passed in, while the plug-in works on those last connected, so the
        // two must be the same set. samples may not exceed maxBlockLength, the size of the audio
        // buffers and the limit announced in the options.
        buffers.prepareSequences (inputEvents);
        descriptor->run (handle, samples);
    }

    // The events of one patch:Set for each property, the way a host sets a parameter.
    std::vector<uint8_t> patchSets (const std::map<std::string, float>& values)
    {
        // Made of 8-byte words for alignment and as large as a port's buffer, so what is forged
        // here also fits the input port.
        std::vector<uint64_t> room (PortBuffers::atomCapacity / 8);
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, urids.mapFeature());
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (room.data()), PortBuffers::atomCapacity);
        LV2_Atom_Forge_Frame sequenceFrame;
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
        for (const auto& [property, value] : values)
        {
            LV2_Atom_Forge_Frame objectFrame;
            // Each event starts with its time; 0 puts all of them at the first sample of the run.
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &objectFrame, 0, urids.map (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urids.map (property));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &objectFrame);
        }
        lv2_atom_forge_pop (&forge, &sequenceFrame);

        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (room.data());
        const auto* events = reinterpret_cast<const uint8_t*> (sequence + 1);
        // Returns the events without the sequence's header, which prepareSequences writes itself.
        // One patch:Set takes 72 bytes: 8 for the time, 16 for the object and 24 for each of its
        // two properties. The sequence's size is then 80, and taking off the body's 8 leaves 72.
        return { events, events + sequence->atom.size - sizeof (LV2_Atom_Sequence_Body) };
    }

    // The property and value of every patch:Set in the buffers' output sequence, in the order sent.
    std::vector<std::pair<std::string, float>> patchSetsSent (const PortBuffers& buffers)
    {
        std::vector<std::pair<std::string, float>> sent;
        const auto* sequence = buffers.output();
        // A buffer still typed as a Chunk, as makeBuffers leaves it, holds no sequence to walk and
        // gives an empty list.
        if (sequence == nullptr || sequence->atom.type != urids.map (LV2_ATOM__Sequence))
            return sent;
        LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
        {
            if (event->body.type != urids.map (LV2_ATOM__Object))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != urids.map (LV2_PATCH__Set))
                continue;
            // Both must start as null: lv2_atom_object_get fills only pointers that are null and
            // leaves them so when the key is absent.
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, urids.map (LV2_PATCH__property), &property, urids.map (LV2_PATCH__value),
                                 &value, 0);
            // Types are checked before the casts, so a message with a missing part or a value
            // other than a float is left out of the result.
            if (property != nullptr && property->type == urids.map (LV2_ATOM__URID) && value != nullptr
                && value->type == urids.map (LV2_ATOM__Float))
                sent.emplace_back (urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body),
                                   reinterpret_cast<const LV2_Atom_Float*> (value)->body);
        }
        return sent;
    }

    // The plug-in's state, saved and restored through its LV2 state interface as a host does with a project.
    StoredState saveState()
    {
        StoredState state;
        const auto store =
            [] (LV2_State_Handle target, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t flags)
        {
            // The bytes are copied, because the plug-in's pointer need not hold after the
            // callback. Storing a key a second time replaces the first value.
            const auto* bytes = static_cast<const uint8_t*> (value);
            (*static_cast<StoredState*> (target))[key] = { { bytes, bytes + size }, type, flags };
            return LV2_STATE_SUCCESS;
        };
        if (stateInterface()->save (handle, store, &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data())
            != LV2_STATE_SUCCESS)
            throw std::runtime_error ("saving the state failed");
        return state;
    }

    void restoreState (const StoredState& state)
    {
        const auto retrieve = [] (LV2_State_Handle source, uint32_t key, size_t* size, uint32_t* type,
                                  uint32_t* flags) -> const void*
        {
            // The map is read with find, so a missing property adds no entry and is answered with
            // null. The pointer returned for a found one lies in the caller's state and holds for
            // the whole restore.
            const auto& properties = *static_cast<const StoredState*> (source);
            const auto found = properties.find (key);
            if (found == properties.end())
                return nullptr;
            *size = found->second.value.size();
            *type = found->second.type;
            *flags = found->second.flags;
            return found->second.value.data();
        };
        // The handle type is a plain void*, hence the const_cast; retrieve casts it back to const
        // and changes nothing.
        if (stateInterface()->restore (handle, retrieve, const_cast<StoredState*> (&state), 0, features.data())
            != LV2_STATE_SUCCESS)
            throw std::runtime_error ("restoring the state failed");
    }

private:
    const LV2_State_Interface* stateInterface() const
    {
        // Asked for on each use and checked here, so saveState and restoreState can call through
        // the result directly.
        const auto* interface =
            static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        if (interface == nullptr)
            throw std::runtime_error ("the plug-in has no state interface");
        return interface;
    }

    PluginDescription description;
    UridMap urids;
    // The options point at these values, so they have to live as long as the plug-in may read
    // them.
    int32_t minimumBlock = 1, maximumBlock = maxBlockLength, sequenceSize = PortBuffers::atomCapacity;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureList;
    // The array given to instantiate, save and restore. It points into featureList, which points
    // to urids and options, so none of these may change size after the constructor.
    std::vector<const LV2_Feature*> features;
    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
};
} // namespace feedback::test
