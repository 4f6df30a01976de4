/* The JACK test's take handling, outside JACK:
     take-tool make IN.wav OUT.wav LEAD_FRAMES SECONDS
       OUT is LEAD_FRAMES of silence, then IN played again and again until SECONDS more have passed.
     take-tool compare CAPTURED.wav REFERENCE.wav SKIP_FRAMES
       compares CAPTURED with REFERENCE from its frame SKIP_FRAMES on, sample by sample; exits 0 when every
       sample is equal, 1 when some differ (and says how many and by how much). */
#include "FloatWav.h"

#include <math.h>

static int makeTake (const char* inPath, const char* outPath, long lead, double seconds)
{
    FloatWav in;
    if (floatWavRead (inPath, &in) != 0 || in.length == 0 || lead < 0)
        return 2;

    const size_t played = (size_t) (seconds * in.sampleRate);
    float* out = calloc ((size_t) lead + played + 1, sizeof (float));
    if (out == NULL)
        return 2;
    for (size_t i = 0; i < played; ++i)
        out[(size_t) lead + i] = in.samples[i % in.length];
    return floatWavWrite (outPath, out, (size_t) lead + played, in.sampleRate) == 0 ? 0 : 2;
}

static int compareTakes (const char* capturedPath, const char* referencePath, long skip)
{
    FloatWav captured, reference;
    if (floatWavRead (capturedPath, &captured) != 0 || floatWavRead (referencePath, &reference) != 0 || skip < 0
        || (size_t) skip > reference.length)
        return 2;

    const float* ref = reference.samples + skip;
    const size_t length =
        captured.length < reference.length - (size_t) skip ? captured.length : reference.length - (size_t) skip;
    size_t differing = 0, first = 0;
    double largest = 0.0, peak = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        peak = fmax (peak, fabs ((double) ref[i]));
        if (captured.samples[i] != ref[i])
        {
            if (differing++ == 0)
                first = i;
            largest = fmax (largest, fabs ((double) captured.samples[i] - (double) ref[i]));
        }
    }

    if (length == 0 || captured.sampleRate != reference.sampleRate)
    {
        fprintf (stderr, "nothing to compare (%zu samples, %u Hz against %u Hz)\n", length, captured.sampleRate,
                 reference.sampleRate);
        return 2;
    }
    if (differing == 0)
    {
        printf ("identical: %zu samples (%.2f s), reference peak %.4f\n", length, (double) length / captured.sampleRate,
                peak);
        return 0;
    }
    printf ("%zu of %zu samples differ, the first at %.4f s, largest difference %.3g (%.1f dBFS), reference peak "
            "%.4f\n",
            differing, length, (double) first / captured.sampleRate, largest, 20.0 * log10 (largest), peak);
    return 1;
}

int main (int argc, char** argv)
{
    if (argc == 6 && strcmp (argv[1], "make") == 0)
        return makeTake (argv[2], argv[3], atol (argv[4]), atof (argv[5]));
    if (argc == 5 && strcmp (argv[1], "compare") == 0)
        return compareTakes (argv[2], argv[3], atol (argv[4]));
    fprintf (stderr, "usage: %s make IN.wav OUT.wav LEAD_FRAMES SECONDS | compare CAPTURED.wav REFERENCE.wav SKIP\n",
             argv[0]);
    return 2;
}
