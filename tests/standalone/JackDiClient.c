/* Two JACK clients of the test's own, in one process: "tolvane-di" plays a DI take into the Standalone's input
   and "tolvane-capture" records the Standalone's output. JACK runs them in the order of the graph, player,
   Standalone, recorder, in the same cycle, so the recording starts with the cycle the take starts in.
     jack-di-client TAKE.wav CAPTURED.wav SETTLE_SECONDS [INPUT_PORT OUTPUT_PORT]
   Once the server has run both clients for a while it prints the server's rate and block size and "ready",
   then waits up to 120 s for the ports to play into and record from (the Standalone's Tolvane:in_1 and
   Tolvane:out_1, or the two given), connects them, waits SETTLE_SECONDS, then plays the take from the start
   of a cycle and records as many samples, however long that takes while samples keep coming (a minute
   without one ends it). Prints how long it played and how many xruns JACK reported meanwhile.
   Exits with 3 when the server stops running its cycles while only this program's clients are in its graph
   (before the ports to play into exist): the server failed, not the program under test. */
#define _POSIX_C_SOURCE 200809L

#include "FloatWav.h"

#include <errno.h>
#include <jack/jack.h>
#include <stdatomic.h>
#include <time.h>
#include <unistd.h>

typedef struct
{
    jack_client_t* player;
    jack_client_t* recorder;
    jack_port_t* diOut;
    jack_port_t* captureIn;
    FloatWav take;
    float* captured;
    atomic_int armed;
    atomic_int started;
    atomic_uint startFrame; /* jack_last_frame_time of the cycle the take started in */
    size_t played;
    atomic_size_t recorded;
    atomic_int xruns;
    atomic_uint playerCycles;
    atomic_uint recorderCycles;
} Session;

enum
{
    serverStalled = 3
};

static int playTake (jack_nframes_t frames, void* arg)
{
    Session* s = arg;
    atomic_fetch_add (&s->playerCycles, 1);
    float* out = jack_port_get_buffer (s->diOut, frames);
    memset (out, 0, frames * sizeof (float));
    if (!atomic_load (&s->armed))
        return 0;

    if (!atomic_load (&s->started))
    {
        atomic_store (&s->startFrame, jack_last_frame_time (s->player));
        atomic_store (&s->started, 1);
    }
    const size_t count = s->take.length - s->played < frames ? s->take.length - s->played : frames;
    memcpy (out, s->take.samples + s->played, count * sizeof (float));
    s->played += count;
    return 0;
}

static int recordOutput (jack_nframes_t frames, void* arg)
{
    Session* s = arg;
    atomic_fetch_add (&s->recorderCycles, 1);
    if (!atomic_load (&s->started))
        return 0;

    const size_t offset = (size_t) (jack_nframes_t) (jack_last_frame_time (s->recorder) - atomic_load (&s->startFrame));
    if (offset >= s->take.length)
        return 0;
    const float* in = jack_port_get_buffer (s->captureIn, frames);
    const size_t count = s->take.length - offset < frames ? s->take.length - offset : frames;
    memcpy (s->captured + offset, in, count * sizeof (float));
    atomic_store (&s->recorded, offset + count);
    return 0;
}

static int countXrun (void* arg)
{
    atomic_fetch_add (&((Session*) arg)->xruns, 1);
    return 0;
}

static jack_client_t* openClient (const char* name)
{
    jack_status_t status;
    jack_client_t* client = jack_client_open (name, JackNoStartServer | JackUseExactName, &status);
    if (client == NULL)
        fprintf (stderr, "cannot open JACK client %s (status 0x%x)\n", name, (unsigned) status);
    return client;
}

static void sleepSeconds (double seconds)
{
    struct timespec t = { (time_t) seconds, (long) ((seconds - (double) (time_t) seconds) * 1e9) };
    while (nanosleep (&t, &t) != 0 && errno == EINTR)
    {
    }
}

// A client's ports exist before the client is active, and ports of an inactive client cannot be connected
// yet: the Standalone, slow to start on a busy machine, is given the time it needs.
static int connectPorts (jack_client_t* client, const char* from, const char* to, double seconds)
{
    for (double waited = 0.0;; waited += 0.1)
    {
        const int result = jack_connect (client, from, to);
        if (result == 0 || result == EEXIST)
            return 0;
        if (waited >= seconds)
            break;
        sleepSeconds (0.1);
    }
    fprintf (stderr, "cannot connect %s to %s after %.0f s\n", from, to, seconds);
    return -1;
}

static unsigned leastCycles (Session* s)
{
    const unsigned player = atomic_load (&s->playerCycles), recorder = atomic_load (&s->recorderCycles);
    return player < recorder ? player : recorder;
}

// However busy the machine, a synchronous server whose graph holds only these two clients (each cycle a
// memset and a counter) runs cycles by the hundred every second: 45 s without one is a server that stopped.
static const double stallSeconds = 45.0;

static int serverStoppedCycling (Session* s, unsigned* lastCycles, double* stillFor)
{
    const unsigned now = leastCycles (s);
    *stillFor = now == *lastCycles ? *stillFor + 0.1 : 0.0;
    *lastCycles = now;
    return *stillFor >= stallSeconds;
}

static int waitUntilCycling (Session* s, unsigned cycles)
{
    unsigned last = leastCycles (s);
    double stillFor = 0.0;
    while (leastCycles (s) < cycles)
    {
        if (serverStoppedCycling (s, &last, &stillFor))
        {
            fprintf (stderr, "the JACK server ran %u cycles of this client and then none for %.0f s\n", last,
                     stallSeconds);
            return -1;
        }
        sleepSeconds (0.1);
    }
    return 0;
}

// Returns 0 once the port exists, else -1, or serverStalled when the server stops cycling while none of the
// program under test's ports exists yet (its client registers them before it joins the graph).
static int waitForPort (Session* s, const char* name, double seconds, int firstPort)
{
    unsigned last = leastCycles (s);
    double stillFor = 0.0;
    for (double waited = 0.0; waited < seconds; waited += 0.1)
    {
        if (jack_port_by_name (s->player, name) != NULL)
            return 0;
        if (serverStoppedCycling (s, &last, &stillFor))
        {
            fprintf (stderr, "waiting for %s, the JACK server stopped running cycles (none for %.0f s)\n", name,
                     stallSeconds);
            return firstPort ? serverStalled : -1;
        }
        sleepSeconds (0.1);
    }
    fprintf (stderr, "no JACK port %s after %.0f s\n", name, seconds);
    return -1;
}

int main (int argc, char** argv)
{
    if (argc != 4 && argc != 6)
    {
        fprintf (stderr, "usage: %s TAKE.wav CAPTURED.wav SETTLE_SECONDS [INPUT_PORT OUTPUT_PORT]\n", argv[0]);
        return 2;
    }
    const char* inputPort = argc == 6 ? argv[4] : "Tolvane:in_1";
    const char* outputPort = argc == 6 ? argv[5] : "Tolvane:out_1";

    static Session s;
    if (floatWavRead (argv[1], &s.take) != 0 || (s.captured = calloc (s.take.length + 1, sizeof (float))) == NULL)
        return 2;

    s.player = openClient ("tolvane-di");
    s.recorder = openClient ("tolvane-capture");
    if (s.player == NULL || s.recorder == NULL)
        return 2;
    s.diOut = jack_port_register (s.player, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    s.captureIn = jack_port_register (s.recorder, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback (s.player, playTake, &s);
    jack_set_process_callback (s.recorder, recordOutput, &s);
    jack_set_xrun_callback (s.player, countXrun, &s);
    if (s.diOut == NULL || s.captureIn == NULL || jack_activate (s.player) != 0 || jack_activate (s.recorder) != 0)
        return 2;

    const jack_nframes_t rate = jack_get_sample_rate (s.player), block = jack_get_buffer_size (s.player);
    if (rate != s.take.sampleRate)
    {
        fprintf (stderr, "the take is at %u Hz, the server at %u Hz\n", s.take.sampleRate, rate);
        return 2;
    }
    // A second of cycles through both clients: the server runs them.
    if (waitUntilCycling (&s, rate / block) != 0)
        return serverStalled;
    printf ("server: %u Hz, %u frames a block\nready\n", rate, block);
    fflush (stdout);

    int waited = waitForPort (&s, inputPort, 120.0, 1);
    if (waited == 0)
        waited = waitForPort (&s, outputPort, 120.0, 0);
    if (waited != 0)
        return waited == serverStalled ? serverStalled : 2;
    if (connectPorts (s.player, "tolvane-di:out", inputPort, 120.0) != 0
        || connectPorts (s.player, outputPort, "tolvane-capture:in", 120.0) != 0)
        return 2;

    sleepSeconds (atof (argv[3]));
    const int xrunsBefore = atomic_load (&s.xruns);
    atomic_store (&s.armed, 1);
    printf ("playing\n");
    fflush (stdout);

    // In the synchronous mode a late cycle delays the next one, and a busy machine stretches the take far
    // beyond its length (seen: 30 s taking over a minute): the recording ends short only when it stands still
    // for a minute.
    const double stallLimit = 60.0;
    double stalled = 0.0;
    for (size_t last = 0; atomic_load (&s.recorded) < s.take.length && stalled < stallLimit;)
    {
        sleepSeconds (0.05);
        const size_t now = atomic_load (&s.recorded);
        stalled = now == last ? stalled + 0.05 : 0.0;
        last = now;
    }
    const int xruns = atomic_load (&s.xruns) - xrunsBefore;
    const size_t recorded = atomic_load (&s.recorded);

    jack_client_close (s.recorder);
    jack_client_close (s.player);

    printf ("played %.2f s, recorded %zu of %zu samples, xruns while playing: %d (before: %d)\n",
            (double) s.take.length / rate, recorded, s.take.length, xruns, xrunsBefore);
    if (recorded < s.take.length)
    {
        fprintf (stderr, "the recording stopped short: no sample for %.0f s\n", stallLimit);
        return 1;
    }
    return floatWavWrite (argv[2], s.captured, s.take.length, rate) == 0 ? 0 : 2;
}
