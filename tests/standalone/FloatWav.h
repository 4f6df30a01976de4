/* Mono 32-bit float WAV files, read and written whole: the takes the JACK test plays and records, the
   renderer's input and output. A file of another format is refused. C, and C++ for the CLAP host test. */
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The caller owns what floatWavRead puts here and releases samples with free. The length counts
   samples, not bytes, which is the same as frames in mono. */
typedef struct
{
    float* samples;
    size_t length;
    uint32_t sampleRate;
} FloatWav;

/* Building the value byte by byte gives the same result on a host of any byte order: 44 AC 00 00
   becomes 0xAC44, 44100. Each byte is cast before the shift, since a plain int could not hold 0x80
   << 24. */
static uint32_t floatWavLittle32 (const unsigned char* bytes)
{
    return (uint32_t) bytes[0] | (uint32_t) bytes[1] << 8 | (uint32_t) bytes[2] << 16 | (uint32_t) bytes[3] << 24;
}

/* Walks the chunks (JUCE's writer puts a JUNK chunk before "fmt "); 0 on success, else a message on stderr. */
static int floatWavRead (const char* path, FloatWav* wav)
{
    FILE* file = fopen (path, "rb");
    if (file == NULL)
    {
        fprintf (stderr, "%s: cannot open\n", path);
        return -1;
    }

    unsigned char header[12];
    int ok =
        fread (header, 1, 12, file) == 12 && memcmp (header, "RIFF", 4) == 0 && memcmp (header + 8, "WAVE", 4) == 0;
    int isMonoFloat = 0;
    memset (wav, 0, sizeof (*wav));

    while (ok)
    {
        unsigned char chunk[8];
        /* Running out of chunk headers ends the walk: no data chunk followed an accepted format,
           so the file is refused below. */
        if (fread (chunk, 1, 8, file) != 8)
            break;
        const uint32_t size = floatWavLittle32 (chunk + 4);

        if (memcmp (chunk, "fmt ", 4) == 0 && size >= 16)
        {
            unsigned char format[16];
            /* The first 16 bytes hold all the fields used here. The rest is skipped with the pad
               byte RIFF adds after an odd size: a size of 18 skips 2 more bytes, 40 skips 24. */
            ok = fread (format, 1, 16, file) == 16 && fseek (file, (long) (size - 16 + (size & 1)), SEEK_CUR) == 0;
            const unsigned tag = format[0] | format[1] << 8, channels = format[2] | format[3] << 8;
            const unsigned bits = format[14] | format[15] << 8;
            isMonoFloat = (tag == 3 || tag == 0xfffe) && channels == 1 && bits == 32;
            wav->sampleRate = floatWavLittle32 (format + 4);
        }
        else if (memcmp (chunk, "data", 4) == 0 && isMonoFloat)
        {
            /* A trailing part of a sample is dropped: 10 bytes give 2 samples. */
            wav->length = size / sizeof (float);
            /* The extra byte keeps the request above zero, so an empty data chunk is not mistaken
               for a failed allocation. */
            wav->samples = (float*) malloc (wav->length * sizeof (float) + 1);
            ok = wav->samples != NULL && fread (wav->samples, sizeof (float), wav->length, file) == wav->length;
            fclose (file);
            if (!ok)
                fprintf (stderr, "%s: short data\n", path);
            return ok ? 0 : -1;
        }
        else
        {
            /* Other chunks, and data met before an accepted format, are stepped over: a size of 5
               moves 6 bytes. */
            ok = fseek (file, (long) (size + (size & 1)), SEEK_CUR) == 0;
        }
    }

    fclose (file);
    fprintf (stderr, "%s: not a mono 32-bit float WAV\n", path);
    return -1;
}

static void floatWavPut32 (unsigned char* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = (unsigned char) (value >> (8 * i));
}

static int floatWavWrite (const char* path, const float* samples, size_t length, uint32_t sampleRate)
{
    unsigned char header[44];
    const uint32_t dataBytes = (uint32_t) (length * sizeof (float));
    memcpy (header, "RIFF", 4);
    /* The RIFF size leaves out its own first 8 bytes, hence 36 of the 44 header bytes: 48000
       samples give 36 + 192000 = 192036. */
    floatWavPut32 (header + 4, 36 + dataBytes);
    memcpy (header + 8, "WAVEfmt ", 8);
    floatWavPut32 (header + 16, 16);
    header[20] = 3, header[21] = 0; /* IEEE float */
    header[22] = 1, header[23] = 0; /* mono */
    floatWavPut32 (header + 24, sampleRate);
    floatWavPut32 (header + 28, sampleRate * 4);
    header[32] = 4, header[33] = 0;
    header[34] = 32, header[35] = 0;
    memcpy (header + 36, "data", 4);
    floatWavPut32 (header + 40, dataBytes);

    FILE* file = fopen (path, "wb");
    const int ok =
        file != NULL && fwrite (header, 1, 44, file) == 44 && fwrite (samples, sizeof (float), length, file) == length;
    /* Buffered samples may reach the disk only at the close, so a failure here counts as a failed
       write. */
    if (file != NULL && fclose (file) != 0)
        return -1;
    if (!ok)
        fprintf (stderr, "%s: cannot write\n", path);
    return ok ? 0 : -1;
}
