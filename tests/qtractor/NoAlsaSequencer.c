/* Preloaded into Qtractor where the kernel offers no ALSA sequencer (a container or a virtual machine without
   sound): Qtractor starts no session without its MIDI engine, which opens the sequencer. Every call that would
   reach the sequencer device is answered here as by an empty sequencer: Qtractor's own client alone, ports
   that exist only by number, no event ever arriving. The audio goes through JACK as always; the accessors of
   ALSA's info structures stay libasound's. */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <errno.h>
#include <poll.h>
#include <unistd.h>

/* Each stub answers for the one sequencer and ignores what it is handed. */
#pragma GCC diagnostic ignored "-Wunused-parameter"

static int sequencer;                  /* its address is the handle */
static int neverReady[2] = { -1, -1 }; /* a pipe nobody writes: Qtractor's MIDI input thread polls it in vain */
static int nextPort;

int snd_seq_open (snd_seq_t** handle, const char* name, int streams, int mode)
{
    if (neverReady[0] < 0 && pipe (neverReady) != 0)
        return -errno;
    *handle = (snd_seq_t*) &sequencer;
    return 0;
}

int snd_seq_close (snd_seq_t* handle)
{
    return 0;
}
int snd_seq_set_client_name (snd_seq_t* seq, const char* name)
{
    return 0;
}
int snd_seq_client_id (snd_seq_t* handle)
{
    return 128;
}
int snd_seq_alloc_queue (snd_seq_t* handle)
{
    return 0;
}
int snd_seq_free_queue (snd_seq_t* handle, int q)
{
    return 0;
}
int snd_seq_control_queue (snd_seq_t* seq, int q, int type, int value, snd_seq_event_t* ev)
{
    return 0;
}
int snd_seq_set_queue_timer (snd_seq_t* handle, int q, snd_seq_queue_timer_t* timer)
{
    return 0;
}
int snd_seq_set_queue_tempo (snd_seq_t* handle, int q, snd_seq_queue_tempo_t* tempo)
{
    return 0;
}

int snd_seq_get_queue_tempo (snd_seq_t* handle, int q, snd_seq_queue_tempo_t* tempo)
{
    /* A queue running at its nominal speed: no skew (Qtractor divides by the skew's base). */
    snd_seq_queue_tempo_set_skew (tempo, 0x10000);
    snd_seq_queue_tempo_set_skew_base (tempo, 0x10000);
    return 0;
}

int snd_seq_get_queue_status (snd_seq_t* handle, int q, snd_seq_queue_status_t* status)
{
    return 0;
}
int snd_seq_create_simple_port (snd_seq_t* seq, const char* name, unsigned int caps, unsigned int type)
{
    return nextPort++;
}
int snd_seq_delete_simple_port (snd_seq_t* seq, int port)
{
    return 0;
}
int snd_seq_get_port_info (snd_seq_t* handle, int port, snd_seq_port_info_t* info)
{
    return 0;
}
int snd_seq_set_port_info (snd_seq_t* handle, int port, snd_seq_port_info_t* info)
{
    return 0;
}
int snd_seq_get_any_client_info (snd_seq_t* handle, int client, snd_seq_client_info_t* info)
{
    return -ENOENT;
}
int snd_seq_get_any_port_info (snd_seq_t* handle, int client, int port, snd_seq_port_info_t* info)
{
    return -ENOENT;
}
int snd_seq_query_next_client (snd_seq_t* handle, snd_seq_client_info_t* info)
{
    return -ENOENT;
}
int snd_seq_query_next_port (snd_seq_t* handle, snd_seq_port_info_t* info)
{
    return -ENOENT;
}
int snd_seq_query_port_subscribers (snd_seq_t* seq, snd_seq_query_subscribe_t* subs)
{
    return -ENOENT;
}
int snd_seq_subscribe_port (snd_seq_t* handle, snd_seq_port_subscribe_t* sub)
{
    return 0;
}
int snd_seq_unsubscribe_port (snd_seq_t* handle, snd_seq_port_subscribe_t* sub)
{
    return 0;
}

int snd_seq_event_output (snd_seq_t* handle, snd_seq_event_t* ev)
{
    return 0;
}
int snd_seq_event_output_direct (snd_seq_t* handle, snd_seq_event_t* ev)
{
    return 0;
}
int snd_seq_drain_output (snd_seq_t* handle)
{
    return 0;
}
int snd_seq_drop_output (snd_seq_t* handle)
{
    return 0;
}
int snd_seq_drop_input (snd_seq_t* handle)
{
    return 0;
}
int snd_seq_remove_events (snd_seq_t* handle, snd_seq_remove_events_t* info)
{
    return 0;
}
int snd_seq_event_input_pending (snd_seq_t* seq, int fetch_sequencer)
{
    return 0;
}

int snd_seq_event_input (snd_seq_t* handle, snd_seq_event_t** ev)
{
    *ev = NULL;
    return -EAGAIN;
}

int snd_seq_poll_descriptors_count (snd_seq_t* handle, short events)
{
    return 1;
}

int snd_seq_poll_descriptors (snd_seq_t* handle, struct pollfd* pfds, unsigned int space, short events)
{
    if (space < 1)
        return 0;
    pfds[0].fd = neverReady[0];
    pfds[0].events = POLLIN;
    pfds[0].revents = 0;
    return 1;
}
