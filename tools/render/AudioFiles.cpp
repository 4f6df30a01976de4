// WAV input and output through JUCE's audio formats.
#include "AudioFiles.h"

#include "AtomicFile.h"
#include "RenderError.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <limits>

namespace feedback::render
{
namespace
{
    // JUCE refuses a WAV whose format chunk declares no channels; such a file deserves its own message.
    bool isWavWithoutChannels (const juce::File& file)
    {
        juce::FileInputStream stream (file);
        char id[4];
        if (!stream.openedOk() || stream.read (id, 4) != 4 || std::memcmp (id, "RIFF", 4) != 0)
            return false;
        stream.readInt();
        if (stream.read (id, 4) != 4 || std::memcmp (id, "WAVE", 4) != 0)
            return false;

        while (stream.read (id, 4) == 4)
        {
            // RIFF sizes are unsigned and little-endian; without the cast a size of 2^31 or more
            // would turn negative.
            const auto size = static_cast<juce::uint32> (stream.readInt());
            if (std::memcmp (id, "fmt ", 4) == 0)
            {
                stream.readShort(); // format tag
                // The channel count is the second 16-bit field, so the chunk must declare at least
                // 4 bytes to hold it.
                return size >= 4 && stream.readShort() == 0;
            }
            // RIFF pads chunks to an even length: a 5-byte chunk is followed by one pad byte, so 6
            // bytes are skipped.
            if (!stream.setPosition (stream.getPosition() + size + (size & 1)))
                return false;
        }
        return false;
    }
} // namespace

MonoSignal readFirstChannel (const juce::File& file)
{
    const auto name = ("'" + file.getFullPathName() + "'").toStdString();
    if (!file.exists())
        throw RenderError ("cannot read " + name + ": no such file");
    if (file.isDirectory())
        throw RenderError ("cannot read " + name + ": it is a folder");

    auto stream = file.createInputStream();
    if (stream == nullptr)
        throw RenderError ("cannot read " + name + ": permission denied or unreadable");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The stream is moved into createReaderFor, so isWavWithoutChannels opens the file again for
    // its own look at the header.
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr && isWavWithoutChannels (file))
        throw RenderError ("cannot read " + name + ": the file has no audio channels");
    if (reader == nullptr)
        throw RenderError ("cannot read " + name + ": not an audio file JUCE can read");
    if (reader->numChannels == 0)
        throw RenderError ("cannot read " + name + ": the file has no audio channels");
    // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
    if (!(reader->sampleRate >= 1000.0 && reader->sampleRate <= 768000.0))
        throw RenderError ("cannot read " + name + ": unusable sample rate " + std::to_string (reader->sampleRate));
    // AudioBuffer counts samples in int; this limit keeps the cast below from losing anything.
    if (reader->lengthInSamples < 0 || reader->lengthInSamples > std::numeric_limits<int>::max())
        throw RenderError ("cannot read " + name + ": too long");

    MonoSignal signal;
    signal.sampleRate = reader->sampleRate;
    const auto length = static_cast<int> (reader->lengthInSamples);
    juce::AudioBuffer<float> buffer (static_cast<int> (reader->numChannels), length);
    // An empty recording skips the read and gives an empty signal, not an error.
    if (length > 0 && !reader->read (&buffer, 0, length, 0, true, false))
        throw RenderError ("cannot read " + name + ": the audio data is damaged");

    signal.samples.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + length);
    return signal;
}

void writeMonoFloatWav (const juce::File& file, const MonoSignal& signal, const char* what)
{
    // Encoding happens inside the callback, so a false return from it becomes a RenderError and
    // leaves the target as it was.
    writeFileAtomically (
        file, what,
        [&signal] (juce::FileOutputStream& stream)
        {
            // The writer owns and deletes the stream it is given, so it writes into memory.
            juce::MemoryBlock bytes;
            {
                // The inner scope must end before bytes is used: destroying the writer finishes
                // the WAV header with the final length, and its memory stream then trims the block
                // to the size written.
                juce::WavAudioFormat wav;
                const std::unique_ptr<juce::AudioFormatWriter> writer (
                    wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), signal.sampleRate, 1, 32, {}, 0));
                const float* channels[] = { signal.samples.data() };
                if (writer == nullptr
                    || !writer->writeFromFloatArrays (channels, 1, static_cast<int> (signal.samples.size())))
                    return false;
            }
            return stream.write (bytes.getData(), bytes.getSize());
        });
}
} // namespace feedback::render
