// Held notes of sampled guitars, rendered when they are needed (by the tests and the sound report) from Debian's
// General MIDI sound font (musescore-general-soundfont-small) by fluidsynth: a tiny MIDI file is written, rendered
// to a WAV file in a temporary folder and read back here, mixed to mono. Nothing is kept afterwards.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace feedback::signals
{
struct GuitarProgram
{
    const char* name;
    int program; // General MIDI program number, counted from 0
};

inline constexpr GuitarProgram sampledGuitars[] = {
    { "ElectricClean", 27 },
    { "ElectricJazz", 26 },
    { "Nylon", 24 },
    { "Steel", 25 },
};

struct HeldNote
{
    int midiNote;
    double frequencyHz; // equal temperament, A4 = 440 Hz
    std::size_t onSample;
    std::size_t offSample;
};

struct RenderedNotes
{
    std::vector<float> samples; // mono
    double sampleRate = 0.0;
    std::vector<HeldNote> notes;
    std::string error; // empty when the rendering worked
};

inline double midiNoteFrequency (int midiNote)
{
    return 440.0 * std::exp2 ((midiNote - 69) / 12.0);
}

// A note of a MIDI take: when it is struck and released, in seconds from the take's start.
struct NoteEvent
{
    int midiNote;
    double onSeconds;
    double offSeconds;
    int velocity = 100;
};

// A format-0 MIDI file: the program on channel 1, then the notes at their times, the take ending at
// endSeconds (or with its last release). 960 ticks per second (480 per quarter note at 120 beats per minute).
// A note struck again while it sounds is released first, as a string struck again stops and starts anew.
inline std::vector<unsigned char> makeNotesMidi (int program, const std::vector<NoteEvent>& notes, double endSeconds)
{
    struct Message
    {
        std::uint32_t tick;
        bool on;
        int note;
        int velocity;
    };
    const auto ticksOf = [] (double seconds)
    { return static_cast<std::uint32_t> (std::max (seconds, 0.0) * 960.0 + 0.5); };
    std::vector<Message> messages;
    for (const auto& note : notes)
    {
        messages.push_back ({ ticksOf (note.onSeconds), true, note.midiNote, note.velocity });
        messages.push_back ({ ticksOf (note.offSeconds), false, note.midiNote, 0 });
    }
    // In time order; at the same tick releases come first.
    std::stable_sort (messages.begin(), messages.end(),
                      [] (const Message& a, const Message& b)
                      { return a.tick != b.tick ? a.tick < b.tick : (!a.on && b.on); });

    std::vector<unsigned char> track;
    const auto variableLength = [&track] (std::uint32_t value)
    {
        unsigned char bytes[5];
        int count = 0;
        do
        {
            bytes[count++] = static_cast<unsigned char> (value & 0x7f);
            value >>= 7;
        } while (value != 0);
        while (count-- > 0)
            track.push_back (static_cast<unsigned char> (bytes[count] | (count > 0 ? 0x80 : 0x00)));
    };
    const auto event = [&] (std::uint32_t delta, std::initializer_list<unsigned char> bytes)
    {
        variableLength (delta);
        track.insert (track.end(), bytes);
    };

    event (0, { 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20 }); // 500000 us per quarter note
    event (0, { 0xc0, static_cast<unsigned char> (program) });
    std::uint32_t tick = 0;
    for (const auto& m : messages)
    {
        event (m.tick - tick, { static_cast<unsigned char> (m.on ? 0x90 : 0x80), static_cast<unsigned char> (m.note),
                                static_cast<unsigned char> (m.velocity) });
        tick = m.tick;
    }
    event (std::max (ticksOf (endSeconds), tick) - tick, { 0xff, 0x2f, 0x00 });

    std::vector<unsigned char> file{ 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xe0, 'M', 'T', 'r', 'k' };
    const auto length = static_cast<std::uint32_t> (track.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back (static_cast<unsigned char> (length >> shift));
    file.insert (file.end(), track.begin(), track.end());
    return file;
}

// The notes one after another, each held for noteSeconds, with gapSeconds of silence before each and after the last.
inline std::vector<NoteEvent> heldNotesOneAfterAnother (const std::vector<int>& midiNotes, double noteSeconds,
                                                        double gapSeconds)
{
    std::vector<NoteEvent> notes;
    double t = gapSeconds;
    for (const int note : midiNotes)
    {
        notes.push_back ({ note, t, t + noteSeconds });
        t += noteSeconds + gapSeconds;
    }
    return notes;
}

inline std::vector<unsigned char> makeHeldNotesMidi (int program, const std::vector<int>& midiNotes, double noteSeconds,
                                                     double gapSeconds)
{
    const auto notes = heldNotesOneAfterAnother (midiNotes, noteSeconds, gapSeconds);
    return makeNotesMidi (program, notes, notes.empty() ? gapSeconds : notes.back().offSeconds + gapSeconds);
}

// A chord strummed from its lowest string to its highest, stringGapSeconds from one string to the next, each
// string held until releaseSeconds.
inline std::vector<NoteEvent> strum (const std::vector<int>& chord, double atSeconds, double releaseSeconds,
                                     double stringGapSeconds = 0.015, int velocity = 100)
{
    std::vector<NoteEvent> notes;
    for (std::size_t i = 0; i < chord.size(); ++i)
        notes.push_back (
            { chord[i], atSeconds + stringGapSeconds * static_cast<double> (i), releaseSeconds, velocity });
    return notes;
}

// The RIFF WAV files fluidsynth writes: 16-, 24- or 32-bit integer or 32-bit float samples, any number of
// channels, averaged to mono. Returns an empty vector for anything else.
inline std::vector<float> readWavMono (const std::filesystem::path& path, double& sampleRate)
{
    std::ifstream in (path, std::ios::binary);
    const std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    const auto u16 = [&bytes] (std::size_t at) { return static_cast<std::uint32_t> (bytes[at] | bytes[at + 1] << 8); };
    const auto u32 = [&] (std::size_t at) { return u16 (at) | u16 (at + 2) << 16; };

    if (bytes.size() < 12 || std::string (bytes.begin(), bytes.begin() + 4) != "RIFF"
        || std::string (bytes.begin() + 8, bytes.begin() + 12) != "WAVE")
        return {};

    std::uint32_t format = 0, channels = 0, bits = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();)
    {
        const std::string id (bytes.begin() + static_cast<std::ptrdiff_t> (at),
                              bytes.begin() + static_cast<std::ptrdiff_t> (at + 4));
        const std::size_t size = std::min<std::size_t> (u32 (at + 4), bytes.size() - at - 8);
        const std::size_t body = at + 8;
        if (id == "fmt " && size >= 16)
        {
            format = u16 (body);
            channels = u16 (body + 2);
            sampleRate = u32 (body + 4);
            bits = u16 (body + 14);
            if (format == 0xfffe && size >= 26)
                format = u16 (body + 24); // the sub-format's first two bytes
        }
        else if (id == "data" && channels > 0)
        {
            const std::size_t width = bits / 8;
            if (!((format == 1 && (bits == 16 || bits == 24 || bits == 32)) || (format == 3 && bits == 32)))
                return {};
            const std::size_t frames = size / (width * channels);
            std::vector<float> samples (frames, 0.0f);
            for (std::size_t n = 0; n < frames; ++n)
            {
                double sum = 0.0;
                for (std::size_t ch = 0; ch < channels; ++ch)
                {
                    const std::size_t p = body + (n * channels + ch) * width;
                    std::uint32_t raw = 0;
                    for (std::size_t b = 0; b < width; ++b)
                        raw |= static_cast<std::uint32_t> (bytes[p + b]) << (8 * b);
                    if (format == 3)
                    {
                        float value = 0.0f;
                        static_assert (sizeof value == sizeof raw);
                        std::memcpy (&value, &raw, sizeof value);
                        sum += value;
                    }
                    else
                    {
                        const auto shifted = static_cast<std::int32_t> (raw << (32 - bits)); // sign-extended below
                        sum += static_cast<double> (shifted) / 2147483648.0;
                    }
                }
                samples[n] = static_cast<float> (sum / channels);
            }
            return samples;
        }
        at = body + size + (size & 1);
    }
    return {};
}

// The sound font file that the Debian package installed (its path from the package's own file list).
inline std::filesystem::path findSoundFont()
{
    std::string listing;
    if (FILE* pipe = popen ("dpkg -L musescore-general-soundfont-small 2>/dev/null", "r"))
    {
        char buffer[512];
        while (std::fgets (buffer, sizeof buffer, pipe) != nullptr)
            listing += buffer;
        pclose (pipe);
    }
    std::size_t start = 0;
    while (start < listing.size())
    {
        const std::size_t end = std::min (listing.find ('\n', start), listing.size());
        const std::string line = listing.substr (start, end - start);
        if (line.ends_with (".sf2") || line.ends_with (".sf3"))
            return line;
        start = end + 1;
    }
    return {};
}

// Renders a take of notes without reverb or chorus (a dry, direct signal), endSeconds long at least. Only the
// samples the notes play are loaded from the sound font: the same output for a third of the time. Returns an
// empty take with the error set when the sound font or fluidsynth is missing.
inline RenderedNotes renderNotes (int program, const std::vector<NoteEvent>& notes, double sampleRate,
                                  double endSeconds)
{
    RenderedNotes result;
    const auto soundFont = findSoundFont();
    if (soundFont.empty())
    {
        result.error = "musescore-general-soundfont-small is not installed (make setup installs it)";
        return result;
    }

    std::error_code ignored;
    const auto folder = std::filesystem::temp_directory_path()
                        / ("tolvane-guitar-" + std::to_string (program) + "-" + std::to_string (::getpid()));
    std::filesystem::create_directories (folder, ignored);
    const auto midiPath = folder / "notes.mid";
    const auto wavPath = folder / "notes.wav";
    {
        const auto midi = makeNotesMidi (program, notes, endSeconds);
        std::ofstream (midiPath, std::ios::binary)
            .write (reinterpret_cast<const char*> (midi.data()), static_cast<std::streamsize> (midi.size()));
    }

    const std::string command = "fluidsynth -ni -q -R 0 -C 0 -g 0.5 -o synth.dynamic-sample-loading=1 -r "
                                + std::to_string (static_cast<int> (sampleRate)) + " -F '" + wavPath.string() + "' '"
                                + soundFont.string() + "' '" + midiPath.string() + "' >/dev/null 2>&1";
    const int status = std::system (command.c_str());
    result.samples = readWavMono (wavPath, result.sampleRate);
    std::filesystem::remove_all (folder, ignored);

    if (status != 0 || result.samples.empty())
    {
        result.error = "fluidsynth did not render the notes (make setup installs it)";
        result.samples.clear();
        return result;
    }

    for (const auto& note : notes)
        result.notes.push_back ({ note.midiNote, midiNoteFrequency (note.midiNote),
                                  static_cast<std::size_t> (note.onSeconds * result.sampleRate),
                                  static_cast<std::size_t> (note.offSeconds * result.sampleRate) });
    return result;
}

// Renders the notes one after another, each held for noteSeconds with gapSeconds of silence before it.
inline RenderedNotes renderHeldNotes (int program, const std::vector<int>& midiNotes, double sampleRate,
                                      double noteSeconds = 1.5, double gapSeconds = 0.3)
{
    const auto notes = heldNotesOneAfterAnother (midiNotes, noteSeconds, gapSeconds);
    return renderNotes (program, notes, sampleRate, notes.empty() ? gapSeconds : notes.back().offSeconds + gapSeconds);
}
} // namespace feedback::signals
