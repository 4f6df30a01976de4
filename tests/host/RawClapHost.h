// A bare CLAP host for tests: the plug-in's file opened with dlopen, its entry, factory and extensions used
// call by call by the test itself, as a DAW uses them, with nothing of JUCE's in between.
#pragma once

#include <clap/clap.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace feedback::test
{
// The plug-in file, opened once per process and initialised through its entry: JUCE keeps threads and
// statics of its own for the life of the process, so it is never closed.
class ClapModule
{
public:
    // The first call loads the file and later calls return that same module. A constructor that
    // throws leaves the static uninitialised, so the next call tries again.
    static const ClapModule& open (const std::string& path)
    {
        static const ClapModule module (path);
        // Compared as plain text: another spelling of the path to the same file is refused too.
        if (path != module.path)
            throw std::logic_error ("one plug-in file per process");
        return module;
    }

    const clap_plugin_entry_t& entry() const
    {
        return *entryPoint;
    }

    // Asks the entry on each call and keeps nothing. The constructor has already run the entry's
    // init, which must come before get_factory.
    const clap_plugin_factory_t& factory() const
    {
        const auto* pluginFactory =
            static_cast<const clap_plugin_factory_t*> (entryPoint->get_factory (CLAP_PLUGIN_FACTORY_ID));
        if (pluginFactory == nullptr)
            throw std::runtime_error ("the entry offers no plug-in factory");
        return *pluginFactory;
    }

    // A factory other than the plug-in factory, or null when the entry offers none under the id.
    const void* otherFactory (const char* id) const
    {
        // The pointer comes back untyped because its struct depends on the id. The caller casts
        // it, as PresetIndexer::discover does for the preset-discovery factory.
        return entryPoint->get_factory (id);
    }

private:
    explicit ClapModule (const std::string& file) : path (file)
    {
        // RTLD_NOW resolves every function symbol here, so a missing one fails as a dlopen error
        // with a message and not later in the middle of a test. RTLD_LOCAL keeps the plug-in's
        // symbols from satisfying libraries loaded after it.
        void* library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            throw std::runtime_error (std::string ("dlopen: ") + dlerror());
        entryPoint = static_cast<const clap_plugin_entry_t*> (dlsym (library, "clap_entry"));
        if (entryPoint == nullptr)
            throw std::runtime_error ("the file exports no clap_entry");
        // The order matters: the short circuit keeps init from being called on an entry whose CLAP
        // version is incompatible.
        if (!clap_version_is_compatible (entryPoint->clap_version) || !entryPoint->init (path.c_str()))
            throw std::runtime_error ("the entry refuses to start");
    }

    std::string path;
    const clap_plugin_entry_t* entryPoint = nullptr;
};

// What a host's preset browser learns from the plug-in file's preset-discovery factory: each provider created
// and initialised as an indexer does, the locations it declares, and the presets it lists in each.
struct DiscoveredPreset
{
    std::string name, loadKey;
    std::vector<std::pair<std::string, std::string>> pluginIds; // (abi, id)
    // Stays 0 when the provider never calls set_flags for the preset.
    uint32_t flags = 0;
    uint32_t locationKind = 0;
    const char* location = nullptr; // null for presets inside the plug-in
};

// One result for all providers together, in the order they are visited. Failures a provider
// reports or causes in init and get_metadata gather in errors, so a test can inspect them; a
// missing factory, descriptor or provider throws instead.
struct PresetDiscovery
{
    std::vector<std::string> providerIds;
    std::vector<clap_preset_discovery_location_t> locations;
    std::vector<DiscoveredPreset> presets;
    std::vector<std::string> errors;
};

// Plays both roles a provider talks to: the indexer that takes its declarations during init, and
// the receiver that takes preset metadata during get_metadata. Both C structs carry a pointer back
// to this object, which therefore must stay at its address while the provider lives.
class PresetIndexer
{
public:
    // For each provider the order is create, init, one get_metadata per location declared,
    // destroy. Locations arrive through declare_location while init runs, so they can only be
    // walked afterwards.
    static PresetDiscovery discover (const void* factoryPointer)
    {
        PresetDiscovery found;
        const auto* factory = static_cast<const clap_preset_discovery_factory_t*> (factoryPointer);
        if (factory == nullptr)
            throw std::runtime_error ("the entry offers no preset-discovery factory");
        for (uint32_t i = 0; i < factory->count (factory); ++i)
        {
            const auto* descriptor = factory->get_descriptor (factory, i);
            if (descriptor == nullptr)
                throw std::runtime_error ("no descriptor for preset provider " + std::to_string (i));
            found.providerIds.emplace_back (descriptor->id);
            // A fresh indexer for each provider, all writing into the same result. Being local to
            // the loop body, it is still alive when the provider is destroyed at the end of the
            // pass.
            PresetIndexer indexer (found);
            const auto* provider = factory->create (factory, &indexer.indexer, descriptor->id);
            if (provider == nullptr)
                throw std::runtime_error (std::string ("the factory creates no provider ") + descriptor->id);
            // The location list grows across providers, so this marks where the current one's
            // begin. If the first provider declared two locations and the second declares one, the
            // second pass starts at index 2 and asks only about its own.
            const auto locationsBefore = found.locations.size();
            if (!provider->init (provider))
                found.errors.emplace_back ("init failed");
            for (auto l = locationsBefore; l < found.locations.size(); ++l)
            {
                // Taken by value: a location declared during get_metadata may make the vector
                // reallocate, which would leave a reference dangling.
                const auto location = found.locations[l];
                // Must be set before get_metadata: begin_preset is not told the location, so it
                // stamps each new preset with this one.
                indexer.current = { location.kind, location.location };
                if (!provider->get_metadata (provider, location.kind, location.location, &indexer.receiver))
                    found.errors.emplace_back (std::string ("no metadata for location ") + location.name);
            }
            provider->destroy (provider);
        }
        return found;
    }

private:
    explicit PresetIndexer (PresetDiscovery& into) : found (into)
    {
        indexer.clap_version = CLAP_VERSION;
        indexer.name = "Tolvane test indexer";
        indexer.indexer_data = this;
        indexer.declare_filetype = [] (const clap_preset_discovery_indexer_t*, const clap_preset_discovery_filetype_t*)
        { return true; };
        // The callbacks are C function pointers, so the lambdas cannot capture anything; they find
        // their object through the struct they are handed.
        indexer.declare_location =
            [] (const clap_preset_discovery_indexer_t* i, const clap_preset_discovery_location_t* location)
        {
            of (i).found.locations.push_back (*location);
            return true;
        };
        // Accepted so that a provider declaring soundpacks carries on, but not recorded.
        indexer.declare_soundpack = [] (const clap_preset_discovery_indexer_t*,
                                        const clap_preset_discovery_soundpack_t*) { return true; };
        indexer.get_extension = [] (const clap_preset_discovery_indexer_t*, const char*) -> const void*
        { return nullptr; };

        receiver.receiver_data = this;
        receiver.on_error = [] (const clap_preset_discovery_metadata_receiver_t* r, int32_t, const char* message)
        { of (r).found.errors.emplace_back (message); };
        // Opens a new record that the calls after it fill in. Name and load key may be null and
        // are then stored as empty strings; the location is the one discover is asking about.
        receiver.begin_preset =
            [] (const clap_preset_discovery_metadata_receiver_t* r, const char* name, const char* loadKey)
        {
            auto& me = of (r);
            me.found.presets.push_back ({ name != nullptr ? name : "",
                                          loadKey != nullptr ? loadKey : "",
                                          {},
                                          0,
                                          me.current.kind,
                                          me.current.location });
            return true;
        };
        // May be called several times for one preset, each call adding another pair.
        receiver.add_plugin_id =
            [] (const clap_preset_discovery_metadata_receiver_t* r, const clap_universal_plugin_id_t* id)
        { of (r).lastPreset().pluginIds.emplace_back (id->abi, id->id); };
        // This callback and the other empty ones below are set because the provider may call any
        // member of the receiver, and a null function pointer would crash it.
        receiver.set_soundpack_id = [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        receiver.set_flags = [] (const clap_preset_discovery_metadata_receiver_t* r, uint32_t flags)
        { of (r).lastPreset().flags = flags; };
        receiver.add_creator = [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        receiver.set_description = [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        receiver.set_timestamps = [] (const clap_preset_discovery_metadata_receiver_t*, clap_timestamp,
                                      clap_timestamp) {};
        receiver.add_feature = [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        receiver.add_extra_info = [] (const clap_preset_discovery_metadata_receiver_t*, const char*, const char*) {};
    }

    // Gets the object back from either callback struct. With if constexpr only the matching branch
    // is compiled, which is needed because each struct has just one of the two data fields.
    template <typename Callback>
    static PresetIndexer& of (const Callback* callback)
    {
        if constexpr (std::is_same_v<Callback, clap_preset_discovery_indexer_t>)
            return *static_cast<PresetIndexer*> (callback->indexer_data);
        else
            return *static_cast<PresetIndexer*> (callback->receiver_data);
    }

    // The preset that metadata calls apply to: the one most recently begun. The reference holds
    // only until the next begin_preset, which may move the vector's elements.
    DiscoveredPreset& lastPreset()
    {
        if (found.presets.empty())
            throw std::logic_error ("metadata before begin_preset");
        return found.presets.back();
    }

    struct Location
    {
        uint32_t kind;
        const char* location;
    };

    // The caller's result, not a copy, so it must outlive this indexer.
    PresetDiscovery& found;
    Location current{};
    clap_preset_discovery_indexer_t indexer{};
    clap_preset_discovery_metadata_receiver_t receiver{};
};

// A list of input events the host hands to process or flush; the events are copied in.
class InputEvents
{
public:
    // The list handed to the plug-in holds this object's address, so a copy would go on reading
    // the original's events. That is why copying is deleted below.
    InputEvents() : list{ this, &InputEvents::count, &InputEvents::at }
    {
    }

    InputEvents (const InputEvents&) = delete;
    InputEvents& operator= (const InputEvents&) = delete;

    // Events are handed out in the order they were added and are not sorted here, so add them by
    // rising time, as CLAP expects. The time is a frame offset within the block.
    void addParameterValue (const clap_param_info_t& info, double value, uint32_t time = 0)
    {
        clap_event_param_value_t event{};
        event.header = { sizeof (event), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        event.param_id = info.id;
        // The cookie the plug-in gave with the parameter's information goes back unchanged, so
        // info should come from the same instance that receives the event.
        event.cookie = info.cookie;
        // In CLAP -1 is the wildcard for note, port, channel and key, so the value applies to the
        // whole parameter and not to a single voice.
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = value;
        events.push_back (event);
    }

    const clap_input_events_t* get() const
    {
        return &list;
    }

private:
    static uint32_t count (const clap_input_events_t* self)
    {
        return static_cast<uint32_t> (static_cast<const InputEvents*> (self->ctx)->events.size());
    }

    // The header is the first member of the event, so the plug-in can cast the pointer back to the
    // full parameter event. It points into the vector and is valid until another event is added;
    // an index past the end gives null.
    static const clap_event_header_t* at (const clap_input_events_t* self, uint32_t index)
    {
        const auto& all = static_cast<const InputEvents*> (self->ctx)->events;
        return index < all.size() ? &all[index].header : nullptr;
    }

    std::vector<clap_event_param_value_t> events;
    clap_input_events_t list;
};

// Takes whatever the plug-in sends and keeps the parameter values among it.
class OutputEvents
{
public:
    OutputEvents() : list{ this, &OutputEvents::push }
    {
    }

    OutputEvents (const OutputEvents&) = delete;
    OutputEvents& operator= (const OutputEvents&) = delete;

    const clap_output_events_t* get() const
    {
        return &list;
    }

    std::vector<clap_event_param_value_t> parameterValues;

private:
    // Checks the space as well as the type, because type numbers have meaning only within their
    // event space. The cast is valid only after both match. The event is copied, since the
    // plug-in's own need not outlive the call.
    static bool push (const clap_output_events_t* self, const clap_event_header_t* event)
    {
        if (event->space_id == CLAP_CORE_EVENT_SPACE_ID && event->type == CLAP_EVENT_PARAM_VALUE)
            static_cast<OutputEvents*> (self->ctx)->parameterValues.push_back (
                *reinterpret_cast<const clap_event_param_value_t*> (event));
        // Events of other kinds are dropped but still reported as taken, so the plug-in does not
        // see a full queue.
        return true;
    }

    clap_output_events_t list;
};

// The host side of one plug-in instance: what the plug-in may ask of its host, and a record of it.
class ClapHost
{
public:
    // The thread that constructs the host becomes the main thread for every later thread check, so
    // create the instance on the thread that will make the main-thread calls.
    ClapHost() : mainThread (std::this_thread::get_id())
    {
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = "Tolvane test host";
        host.vendor = "KESTRIN";
        host.url = "";
        host.version = "1.0.0";
        host.get_extension = &ClapHost::extension;
        host.request_restart = [] (const clap_host_t*) {};
        host.request_process = [] (const clap_host_t*) {};
        // Only notes the request. ClapInstance::runMainThreadCallbacks answers it later, once the
        // plug-in's call has returned, so on_main_thread is never entered from inside this
        // callback.
        host.request_callback = [] (const clap_host_t* h) { self (h).callbackRequested = true; };

        threadCheck.is_main_thread = [] (const clap_host_t* h)
        { return std::this_thread::get_id() == self (h).mainThread; };
        // Goes by the flag and not by the thread: while play runs on the test's own thread, that
        // thread counts as both main and audio thread.
        threadCheck.is_audio_thread = [] (const clap_host_t* h) { return self (h).processing; };
        log.log = [] (const clap_host_t* h, clap_log_severity, const char* message)
        { self (h).logged.emplace_back (message); };
        params.rescan = [] (const clap_host_t* h, clap_param_rescan_flags) { ++self (h).parameterRescans; };
        params.clear = [] (const clap_host_t*, clap_id, clap_param_clear_flags) {};
        params.request_flush = [] (const clap_host_t* h) { self (h).flushRequested = true; };
        state.mark_dirty = [] (const clap_host_t*) {};
        latency.changed = [] (const clap_host_t*) {};
        tail.changed = [] (const clap_host_t*) {};
        // Recorded as load key, colon, message. A null key leaves the front empty, so a message
        // "bad file" is kept as ": bad file".
        presetLoad.on_error =
            [] (const clap_host_t* h, uint32_t, const char*, const char* loadKey, int32_t, const char* message)
        { self (h).presetErrors.emplace_back (std::string (loadKey != nullptr ? loadKey : "") + ": " + message); };
        presetLoad.loaded = [] (const clap_host_t* h, uint32_t, const char*, const char* loadKey)
        { self (h).presetsLoaded.emplace_back (loadKey != nullptr ? loadKey : ""); };

        gui.resize_hints_changed = [] (const clap_host_t*) {};
        // Agrees to every size but resizes nothing; a test reads requestedSize, where a later
        // request replaces an earlier one.
        gui.request_resize = [] (const clap_host_t* h, uint32_t width, uint32_t height)
        {
            self (h).requestedSize = { width, height };
            return true;
        };
        gui.request_show = [] (const clap_host_t*) { return false; };
        gui.request_hide = [] (const clap_host_t*) { return false; };
        gui.closed = [] (const clap_host_t*, bool) {};
        // Ids count up from 1 and are not reused: after timers 1 and 2, removing 1 and registering
        // again gives 3. Nothing here fires a timer; the test reads the periods and makes the
        // calls.
        timerSupport.register_timer = [] (const clap_host_t* h, uint32_t periodMs, clap_id* id)
        {
            auto& me = self (h);
            *id = me.nextTimerId++;
            me.timers[*id] = periodMs;
            return true;
        };
        // Erase returns how many entries went, so an unknown id or a second removal answers false.
        timerSupport.unregister_timer = [] (const clap_host_t* h, clap_id id)
        { return self (h).timers.erase (id) == 1; };
        posixFdSupport.register_fd = [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags)
        {
            self (h).fds[fd] = flags;
            return true;
        };
        // Registering assigns the flags whether or not the descriptor is already in the map, so
        // the same callback serves for changing them.
        posixFdSupport.modify_fd = posixFdSupport.register_fd;
        posixFdSupport.unregister_fd = [] (const clap_host_t* h, int fd) { return self (h).fds.erase (fd) == 1; };
    }

    ClapHost (const ClapHost&) = delete;
    ClapHost& operator= (const ClapHost&) = delete;

    const clap_host_t* get() const
    {
        return &host;
    }

    bool processing = false; // set by the host around process(), which then runs on the audio thread
    bool callbackRequested = false;
    bool flushRequested = false;
    int parameterRescans = 0;
    std::vector<std::string> logged;
    std::vector<std::string> presetsLoaded, presetErrors; // what the plug-in reported through preset-load
    // What an editor asks of its host: the size it last asked to be given, the timers it registered (id to
    // period in ms) and the file descriptors to watch for it, which the host's event loop serves.
    std::optional<std::pair<uint32_t, uint32_t>> requestedSize;
    std::map<clap_id, uint32_t> timers;
    std::map<int, clap_posix_fd_flags_t> fds;

private:
    static ClapHost& self (const clap_host_t* h)
    {
        return *static_cast<ClapHost*> (h->host_data);
    }

    // Compares the id by content, since the plug-in's string is at another address than the
    // host's. The structs returned are members, valid as long as this host; any other id gets
    // null, which tells the plug-in the host lacks that extension.
    static const void* extension (const clap_host_t* h, const char* id)
    {
        auto& me = self (h);
        const std::string name (id);
        if (name == CLAP_EXT_THREAD_CHECK)
            return &me.threadCheck;
        if (name == CLAP_EXT_LOG)
            return &me.log;
        if (name == CLAP_EXT_PARAMS)
            return &me.params;
        if (name == CLAP_EXT_STATE)
            return &me.state;
        if (name == CLAP_EXT_LATENCY)
            return &me.latency;
        if (name == CLAP_EXT_TAIL)
            return &me.tail;
        if (name == CLAP_EXT_PRESET_LOAD)
            return &me.presetLoad;
        if (name == CLAP_EXT_GUI)
            return &me.gui;
        if (name == CLAP_EXT_TIMER_SUPPORT)
            return &me.timerSupport;
        if (name == CLAP_EXT_POSIX_FD_SUPPORT)
            return &me.posixFdSupport;
        return nullptr;
    }

    clap_host_t host{};
    std::thread::id mainThread;
    clap_host_thread_check_t threadCheck{};
    clap_host_log_t log{};
    clap_host_params_t params{};
    clap_host_state_t state{};
    clap_host_latency_t latency{};
    clap_host_tail_t tail{};
    clap_host_preset_load_t presetLoad{};
    clap_host_gui_t gui{};
    clap_host_timer_support_t timerSupport{};
    clap_host_posix_fd_support_t posixFdSupport{};
    clap_id nextTimerId = 1;
};

// One instance of the plug-in, created, initialised and destroyed as a host does, with typed access to the
// extensions a host of an audio effect uses.
class ClapInstance
{
public:
    ClapInstance (const std::string& path, const char* pluginId)
    {
        const auto& factory = ClapModule::open (path).factory();
        plugin = factory.create_plugin (&factory, host.get(), pluginId);
        if (plugin == nullptr)
            throw std::runtime_error (std::string ("the factory creates no ") + pluginId);
        // The destructor does not run for a constructor that throws, so the instance has to be
        // destroyed here before the exception leaves.
        if (!plugin->init (plugin))
        {
            plugin->destroy (plugin);
            throw std::runtime_error ("init failed");
        }
        // Answers what the plug-in asked for while it was being created and initialised, so a test
        // starts with no request pending.
        runMainThreadCallbacks();
    }

    // CLAP allows destroy only on an inactive plug-in, so a test that ends or throws while active
    // is deactivated first. The host member is still alive here, as members go after this body.
    ~ClapInstance()
    {
        if (active)
            deactivate();
        plugin->destroy (plugin);
    }

    ClapInstance (const ClapInstance&) = delete;
    ClapInstance& operator= (const ClapInstance&) = delete;

    // The cast from void is unchecked: the type named by the caller must be the one that belongs
    // to the id. The struct is the plug-in's own, so do not keep the reference beyond this
    // instance.
    template <typename Extension>
    const Extension& extension (const char* id) const
    {
        const auto* found = static_cast<const Extension*> (plugin->get_extension (plugin, id));
        if (found == nullptr)
            throw std::runtime_error (std::string ("the plug-in lacks the extension ") + id);
        return *found;
    }

    bool hasExtension (const char* id) const
    {
        return plugin->get_extension (plugin, id) != nullptr;
    }

    const clap_plugin_t* get() const
    {
        return plugin;
    }

    // Answers the plug-in's request for a call on the main thread, as a host's event loop does.
    void runMainThreadCallbacks()
    {
        // The flag is cleared before the call, so a request made inside on_main_thread is kept and
        // answered by another pass. Clearing it afterwards would lose that request.
        while (host.callbackRequested)
        {
            host.callbackRequested = false;
            plugin->on_main_thread (plugin);
        }
    }

    // --- parameters -----------------------------------------------------------------------------------

    std::vector<clap_param_info_t> parameters() const
    {
        const auto& params = extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
        std::vector<clap_param_info_t> infos (params.count (plugin));
        for (uint32_t i = 0; i < infos.size(); ++i)
            if (!params.get_info (plugin, i, &infos[i]))
                throw std::runtime_error ("no information on parameter " + std::to_string (i));
        return infos;
    }

    // Needs the exact name, capitals included, and returns the first match in the plug-in's own
    // order. Each call asks for all parameters anew.
    clap_param_info_t parameterNamed (const std::string& name) const
    {
        for (const auto& info : parameters())
            if (name == info.name)
                return info;
        throw std::runtime_error ("no parameter named " + name);
    }

    double value (const clap_param_info_t& info) const
    {
        double result = 0.0;
        if (!extension<clap_plugin_params_t> (CLAP_EXT_PARAMS).get_value (plugin, info.id, &result))
            throw std::runtime_error (std::string ("no value for ") + info.name);
        return result;
    }

    // Formats any value given, not the current one, and leaves the parameter as it is. The text is
    // limited to CLAP_NAME_SIZE bytes with its terminating zero.
    std::string text (const clap_param_info_t& info, double valueToShow) const
    {
        char buffer[CLAP_NAME_SIZE] = {};
        if (!extension<clap_plugin_params_t> (CLAP_EXT_PARAMS)
                 .value_to_text (plugin, info.id, valueToShow, buffer, sizeof (buffer)))
            throw std::runtime_error (std::string ("no text for ") + info.name);
        return buffer;
    }

    // The way back from text: the plug-in parses the string and the parsed value is returned
    // without being set.
    double valueOfText (const clap_param_info_t& info, const std::string& shown) const
    {
        double result = 0.0;
        if (!extension<clap_plugin_params_t> (CLAP_EXT_PARAMS).text_to_value (plugin, info.id, shown.c_str(), &result))
            throw std::runtime_error (std::string ("no value for the text of ") + info.name);
        return result;
    }

    // Hands parameter values to the plug-in outside processing, through params.flush, as a host does while
    // the plug-in is inactive; returns the values the plug-in sends back.
    std::vector<clap_event_param_value_t> flush (const InputEvents& events)
    {
        OutputEvents out;
        extension<clap_plugin_params_t> (CLAP_EXT_PARAMS).flush (plugin, events.get(), out.get());
        // Run before returning, so work the plug-in put off to the main thread because of these
        // values is done when the caller looks at them.
        runMainThreadCallbacks();
        return out.parameterValues;
    }

    // --- presets --------------------------------------------------------------------------------------

    // Loads a preset the way a host's preset browser does, on the main thread; true when the plug-in took it.
    bool loadPreset (uint32_t locationKind, const char* location, const char* loadKey)
    {
        const bool loaded = extension<clap_plugin_preset_load_t> (CLAP_EXT_PRESET_LOAD)
                                .from_location (plugin, locationKind, location, loadKey);
        // Run whether or not the load succeeded, so that what the plug-in reports from its
        // main-thread call is already in the host's lists on return.
        runMainThreadCallbacks();
        return loaded;
    }

    // --- state ----------------------------------------------------------------------------------------

    std::vector<uint8_t> saveState() const
    {
        std::vector<uint8_t> bytes;
        // The lambda cannot capture, so the vector travels as the stream's context. Each write is
        // appended whole and reported as fully written, so the plug-in never meets a short write
        // here.
        clap_ostream_t stream{ &bytes,
                               [] (const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t
                               {
                                   const auto* from = static_cast<const uint8_t*> (data);
                                   static_cast<std::vector<uint8_t>*> (s->ctx)->insert (
                                       static_cast<std::vector<uint8_t>*> (s->ctx)->end(), from, from + size);
                                   return static_cast<int64_t> (size);
                               } };
        if (!extension<clap_plugin_state_t> (CLAP_EXT_STATE).save (plugin, &stream))
            throw std::runtime_error ("saving the state failed");
        return bytes;
    }

    // The state read back through a stream that hands over at most `piece` bytes a read (a host's stream
    // may give fewer bytes than asked for), or that fails with an error once `failAfter` bytes are read.
    bool loadState (const std::vector<uint8_t>& bytes, size_t piece = SIZE_MAX, size_t failAfter = SIZE_MAX)
    {
        struct Reader
        {
            const std::vector<uint8_t>& bytes;
            size_t position, piece, failAfter;
        } reader{ bytes, 0, piece, failAfter };
        clap_istream_t stream{ &reader,
                               [] (const clap_istream_t* s, void* data, uint64_t size) -> int64_t
                               {
                                   auto& r = *static_cast<Reader*> (s->ctx);
                                   // Tested before a read, so the read that crosses the limit
                                   // still succeeds. With pieces of 8 bytes and failAfter 10, the
                                   // reads give 8 and 8, and the third returns -1. A failAfter of
                                   // 0 fails the first read.
                                   if (r.position >= r.failAfter)
                                       return -1;
                                   // The least of what was asked, the piece size and what is left.
                                   // For 20 bytes in pieces of 7, large requests get 7, 7 and 6,
                                   // and then 0, which marks the end of the stream.
                                   const auto count = std::min<size_t> (
                                       { static_cast<size_t> (size), r.piece, r.bytes.size() - r.position });
                                   std::memcpy (data, r.bytes.data() + r.position, count);
                                   r.position += count;
                                   return static_cast<int64_t> (count);
                               } };
        const bool loaded = extension<clap_plugin_state_t> (CLAP_EXT_STATE).load (plugin, &stream);
        runMainThreadCallbacks();
        return loaded;
    }

    // --- audio ----------------------------------------------------------------------------------------

    void activate (double sampleRate, uint32_t maxBlock)
    {
        // Promises blocks of 1 to maxBlock frames, so a later play must not use a larger block
        // size.
        if (!plugin->activate (plugin, sampleRate, 1, maxBlock))
            throw std::runtime_error ("activate failed at " + std::to_string (sampleRate) + " Hz");
        // Set only after success, so the destructor does not deactivate a plug-in that refused to
        // activate.
        active = true;
        runMainThreadCallbacks();
    }

    void deactivate()
    {
        plugin->deactivate (plugin);
        active = false;
        runMainThreadCallbacks();
    }

    // Runs mono input through the plug-in in blocks of the given size (the last one shorter), between
    // start_processing and stop_processing, separate input and output buffers as most hosts give them.
    std::vector<float> play (const std::vector<float>& input, uint32_t blockSize)
    {
        // Needs activate first. The output is as long as the input and is not shifted to make up
        // for latency, so a delay in the plug-in shows up as a delay in the result.
        std::vector<float> output (input.size()), inBlock (blockSize), outBlock (blockSize);
        float* inChannels[] = { inBlock.data() };
        float* outChannels[] = { outBlock.data() };
        // Only the 32-bit channel pointers are filled in; the null is the place for 64-bit ones.
        // One channel each way.
        clap_audio_buffer_t in{ inChannels, nullptr, 1, 0, 0 }, out{ outChannels, nullptr, 1, 0, 0 };
        InputEvents noEvents;
        OutputEvents sent;
        clap_process_t process{};
        process.audio_inputs = &in;
        process.audio_outputs = &out;
        process.audio_inputs_count = 1;
        process.audio_outputs_count = 1;
        process.in_events = noEvents.get();
        process.out_events = sent.get();

        // Raised before start_processing and lowered after stop_processing, because CLAP counts
        // both as audio-thread calls and the plug-in may check.
        host.processing = true;
        if (!plugin->start_processing (plugin))
            throw std::runtime_error ("start_processing failed");
        for (size_t start = 0; start < input.size(); start += blockSize)
        {
            // An input of 1000 samples in blocks of 256 gives 256, 256, 256 and 232. An empty
            // input starts and stops processing without a single process call.
            const auto n = static_cast<uint32_t> (std::min<size_t> (blockSize, input.size() - start));
            std::copy_n (input.begin() + static_cast<std::ptrdiff_t> (start), n, inBlock.begin());
            // In a short last block the buffer still holds older samples after the first n; the
            // frame count keeps the plug-in from taking them as input.
            process.frames_count = n;
            // The position in frames since this call began, so it starts again at 0 with each
            // play.
            process.steady_time = static_cast<int64_t> (start);
            if (plugin->process (plugin, &process) == CLAP_PROCESS_ERROR)
                throw std::runtime_error ("process failed");
            std::copy_n (outBlock.begin(), n, output.begin() + static_cast<std::ptrdiff_t> (start));
        }
        plugin->stop_processing (plugin);
        host.processing = false;
        // Held back until the flag is down, so that on_main_thread does not run while the host
        // claims to be on the audio thread.
        runMainThreadCallbacks();
        return output;
    }

    // Declared before the plug-in pointer and built before the constructor body runs, because
    // create_plugin is given its address. Public so that tests can read what the plug-in asked
    // for.
    ClapHost host;

private:
    const clap_plugin_t* plugin = nullptr;
    // Tells the destructor whether a deactivate is still owed; activate and deactivate are the
    // only places that change it.
    bool active = false;
};
} // namespace feedback::test
