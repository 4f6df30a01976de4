// A bare CLAP host for tests: the plug-in's file opened with dlopen, its entry, factory and extensions used
// call by call by the test itself, as a DAW uses them, with nothing of JUCE's in between.
#pragma once

#include <clap/clap.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace feedback::test
{
// The plug-in file, opened once per process and initialised through its entry: JUCE keeps threads and
// statics of its own for the life of the process, so it is never closed.
class ClapModule
{
public:
    static const ClapModule& open (const std::string& path)
    {
        static const ClapModule module (path);
        if (path != module.path)
            throw std::logic_error ("one plug-in file per process");
        return module;
    }

    const clap_plugin_entry_t& entry() const
    {
        return *entryPoint;
    }

    const clap_plugin_factory_t& factory() const
    {
        const auto* pluginFactory =
            static_cast<const clap_plugin_factory_t*> (entryPoint->get_factory (CLAP_PLUGIN_FACTORY_ID));
        if (pluginFactory == nullptr)
            throw std::runtime_error ("the entry offers no plug-in factory");
        return *pluginFactory;
    }

private:
    explicit ClapModule (const std::string& file) : path (file)
    {
        void* library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            throw std::runtime_error (std::string ("dlopen: ") + dlerror());
        entryPoint = static_cast<const clap_plugin_entry_t*> (dlsym (library, "clap_entry"));
        if (entryPoint == nullptr)
            throw std::runtime_error ("the file exports no clap_entry");
        if (!clap_version_is_compatible (entryPoint->clap_version) || !entryPoint->init (path.c_str()))
            throw std::runtime_error ("the entry refuses to start");
    }

    std::string path;
    const clap_plugin_entry_t* entryPoint = nullptr;
};

// A list of input events the host hands to process or flush; the events are copied in.
class InputEvents
{
public:
    InputEvents() : list{ this, &InputEvents::count, &InputEvents::at }
    {
    }

    InputEvents (const InputEvents&) = delete;
    InputEvents& operator= (const InputEvents&) = delete;

    void addParameterValue (const clap_param_info_t& info, double value, uint32_t time = 0)
    {
        clap_event_param_value_t event{};
        event.header = { sizeof (event), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        event.param_id = info.id;
        event.cookie = info.cookie;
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
    static bool push (const clap_output_events_t* self, const clap_event_header_t* event)
    {
        if (event->space_id == CLAP_CORE_EVENT_SPACE_ID && event->type == CLAP_EVENT_PARAM_VALUE)
            static_cast<OutputEvents*> (self->ctx)->parameterValues.push_back (
                *reinterpret_cast<const clap_event_param_value_t*> (event));
        return true;
    }

    clap_output_events_t list;
};

// The host side of one plug-in instance: what the plug-in may ask of its host, and a record of it.
class ClapHost
{
public:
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
        host.request_callback = [] (const clap_host_t* h) { self (h).callbackRequested = true; };

        threadCheck.is_main_thread = [] (const clap_host_t* h)
        { return std::this_thread::get_id() == self (h).mainThread; };
        threadCheck.is_audio_thread = [] (const clap_host_t* h) { return self (h).processing; };
        log.log = [] (const clap_host_t* h, clap_log_severity, const char* message)
        { self (h).logged.emplace_back (message); };
        params.rescan = [] (const clap_host_t* h, clap_param_rescan_flags) { ++self (h).parameterRescans; };
        params.clear = [] (const clap_host_t*, clap_id, clap_param_clear_flags) {};
        params.request_flush = [] (const clap_host_t* h) { self (h).flushRequested = true; };
        state.mark_dirty = [] (const clap_host_t*) {};
        latency.changed = [] (const clap_host_t*) {};
        tail.changed = [] (const clap_host_t*) {};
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

private:
    static ClapHost& self (const clap_host_t* h)
    {
        return *static_cast<ClapHost*> (h->host_data);
    }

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
        if (!plugin->init (plugin))
        {
            plugin->destroy (plugin);
            throw std::runtime_error ("init failed");
        }
        runMainThreadCallbacks();
    }

    ~ClapInstance()
    {
        if (active)
            deactivate();
        plugin->destroy (plugin);
    }

    ClapInstance (const ClapInstance&) = delete;
    ClapInstance& operator= (const ClapInstance&) = delete;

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

    std::string text (const clap_param_info_t& info, double valueToShow) const
    {
        char buffer[CLAP_NAME_SIZE] = {};
        if (!extension<clap_plugin_params_t> (CLAP_EXT_PARAMS)
                 .value_to_text (plugin, info.id, valueToShow, buffer, sizeof (buffer)))
            throw std::runtime_error (std::string ("no text for ") + info.name);
        return buffer;
    }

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
        runMainThreadCallbacks();
        return out.parameterValues;
    }

    // --- state ----------------------------------------------------------------------------------------

    std::vector<uint8_t> saveState() const
    {
        std::vector<uint8_t> bytes;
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
                                   if (r.position >= r.failAfter)
                                       return -1;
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
        if (!plugin->activate (plugin, sampleRate, 1, maxBlock))
            throw std::runtime_error ("activate failed at " + std::to_string (sampleRate) + " Hz");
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
        std::vector<float> output (input.size()), inBlock (blockSize), outBlock (blockSize);
        float* inChannels[] = { inBlock.data() };
        float* outChannels[] = { outBlock.data() };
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

        host.processing = true;
        if (!plugin->start_processing (plugin))
            throw std::runtime_error ("start_processing failed");
        for (size_t start = 0; start < input.size(); start += blockSize)
        {
            const auto n = static_cast<uint32_t> (std::min<size_t> (blockSize, input.size() - start));
            std::copy_n (input.begin() + static_cast<std::ptrdiff_t> (start), n, inBlock.begin());
            process.frames_count = n;
            process.steady_time = static_cast<int64_t> (start);
            if (plugin->process (plugin, &process) == CLAP_PROCESS_ERROR)
                throw std::runtime_error ("process failed");
            std::copy_n (outBlock.begin(), n, output.begin() + static_cast<std::ptrdiff_t> (start));
        }
        plugin->stop_processing (plugin);
        host.processing = false;
        runMainThreadCallbacks();
        return output;
    }

    ClapHost host;

private:
    const clap_plugin_t* plugin = nullptr;
    bool active = false;
};
} // namespace feedback::test
