// Runs the built tolvane-render as a subprocess on small generated WAV files and checks what it writes.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <fcntl.h>
#include <map>
#include <numbers>
#include <poll.h>
#include <pty.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn below, so the renderer inherits this process's environment; POSIX leaves
// the declaration to the program.
extern char** environ;

namespace
{
// The decoded PNG must have exactly this size in pixels, so a change to the renderer's canvas has
// to be repeated here.
constexpr int plotWidth = 1600;
constexpr int plotHeight = 1180;
// Compared with the whole first line of the CSV. The tests read columns by position in this order:
// 0 is the time, 1 the state number, 3 the pitch, 5 the level.
const std::string csvHeader = "time_s,state,state_name,pitch_hz,confidence,level";

struct RunResult
{
    // Stays -1 when the process could not be started; a process killed by a signal gives 128 plus
    // the signal number, so 0 means a normal, successful exit.
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string readText (const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}

// Runs the renderer with stdout and stderr captured in files; `workingDirectory` empty keeps ours.
RunResult runRenderer (const std::vector<std::string>& arguments, const juce::File& captureFolder,
                       const std::string& workingDirectory = {})
{
    // Files rather than pipes: a pipe left unread while waitpid blocks could fill up and stall the
    // renderer. The names are fixed, so one capture folder serves one run at a time.
    const auto outFile = captureFolder.getChildFile ("stdout.txt");
    const auto errFile = captureFolder.getChildFile ("stderr.txt");

    // These actions run in the child, in the order they are added, before the program starts; the
    // test's own descriptors and working directory stay as they are.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC,
                                      0644);
    posix_spawn_file_actions_addopen (&actions, 2, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC,
                                      0644);
    // Added after the two opens, whose paths are absolute anyway. The program itself is started
    // after the change of directory, so a relative TOLVANE_RENDER_PATH would be looked up from the
    // new one.
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np (&actions, workingDirectory.c_str());

    std::vector<std::string> all{ TOLVANE_RENDER_PATH };
    all.insert (all.end(), arguments.begin(), arguments.end());
    // argv holds pointers into the strings of `all`, so `all` must not grow or change between here
    // and the spawn.
    std::vector<char*> argv;
    for (auto& argument : all)
        argv.push_back (argument.data());
    // The list carries no count; the null pointer marks its end.
    argv.push_back (nullptr);

    RunResult result;
    pid_t pid = 0;
    // posix_spawn returns 0 on success and an error number otherwise. It takes the path as given,
    // without a search through PATH.
    if (posix_spawn (&pid, TOLVANE_RENDER_PATH, &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        waitpid (pid, &status, 0);
        // Follows the shell's convention: a segmentation fault, signal 11 on Linux, becomes 139,
        // which an ordinary exit code of the tool is unlikely to be mistaken for.
        result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }
    posix_spawn_file_actions_destroy (&actions);
    // Read only after waitpid has returned, when the renderer has written its last byte. Both
    // files are then deleted so that no later run can pick up old text.
    result.out = readText (outFile);
    result.err = readText (errFile);
    outFile.deleteFile();
    errFile.deleteFile();
    return result;
}

// A plucked-string-like tone: a few harmonics with an exponential decay.
std::vector<float> makePluck (double frequencyHz, double sampleRate, double seconds, double decaySeconds,
                              float peak = 0.4f)
{
    // The length is cut to whole samples: 0.5 s at 44100 Hz gives 22050, the count that the block
    // arithmetic in the tests below rests on.
    std::vector<float> samples (static_cast<size_t> (sampleRate * seconds));
    for (size_t n = 0; n < samples.size(); ++n)
    {
        const double t = static_cast<double> (n) / sampleRate;
        double value = 0.0;
        for (int k = 1; k <= 4; ++k)
            value += std::sin (2.0 * std::numbers::pi * frequencyHz * k * t) / k;
        // The four weighted sines add up to about 1.53 at most, so the factor 0.6 keeps the tone
        // under `peak`: 0.4 gives about 0.37. exp (-6.9) is about 0.001, so the level is down 60
        // dB after decaySeconds.
        samples[n] = static_cast<float> (peak * 0.6 * value * std::exp (-6.9 * t / decaySeconds));
    }
    return samples;
}

// Needs at least one channel, and no channel shorter than the first, whose length is used for them
// all. The ASSERT macros need a void function, and a failure leaves only this helper: the caller
// carries on, with the test marked as failed.
void writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double sampleRate,
               int bitsPerSample = 24)
{
    // A juce::FileOutputStream opens an existing file at its end, so without this a second write
    // would land behind the old contents.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // Once created, the writer owns the stream. Its destruction on return completes the header and
    // closes the file, so the file is ready to use only after this function ends.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
        new juce::FileOutputStream (file), sampleRate, static_cast<unsigned> (channels.size()), bitsPerSample, {}, 0));
    ASSERT_NE (writer, nullptr);
    std::vector<const float*> pointers;
    for (const auto& channel : channels)
        pointers.push_back (channel.data());
    ASSERT_TRUE (writer->writeFromFloatArrays (pointers.data(), static_cast<int> (pointers.size()),
                                               static_cast<int> (channels.front().size())));
}

struct WavContents
{
    // These defaults are also the answer for a file that no reader accepts: rate 0, no channels,
    // no samples. The comparisons in the tests then fail instead of crashing.
    double sampleRate = 0.0;
    int channels = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    std::vector<float> firstChannel;
};

WavContents readWav (const juce::File& file)
{
    WavContents contents;
    juce::WavAudioFormat wav;
    // release() hands the stream over: the reader owns it from here, and the `true` has it deleted
    // if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return contents;
    contents.sampleRate = reader->sampleRate;
    contents.channels = static_cast<int> (reader->numChannels);
    contents.bitsPerSample = static_cast<int> (reader->bitsPerSample);
    contents.isFloat = reader->usesFloatingPointData;
    juce::AudioBuffer<float> buffer (contents.channels, static_cast<int> (reader->lengthInSamples));
    // The two flags ask for the left channel and not the right. Integer samples are converted to
    // floats, so 24-bit and float files can be compared alike.
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false);
    contents.firstChannel.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
    return contents;
}

std::vector<std::string> splitLines (const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream (text);
    // getline drops the newline, and a final newline adds no empty line: "a\nb\n" gives two lines
    // and empty text gives none. The tests count rows and error messages on this basis.
    for (std::string line; std::getline (stream, line);)
        lines.push_back (line);
    return lines;
}

std::vector<std::string> splitFields (const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream stream (line);
    // An empty field in the middle is kept but an empty last one is not: "1,,2" gives three
    // fields, "1,2," only two. A telemetry row without its last value therefore fails the count of
    // six.
    for (std::string field; std::getline (stream, field, ',');)
        fields.push_back (field);
    return fields;
}

// Replaces {in}, {out}, {csv}, {png} and {dir} in the arguments with paths in the folder.
std::vector<std::string> expand (const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::string>& paths)
{
    std::vector<std::string> result;
    // Taken by copy, so the constant case tables keep their placeholders for the next test.
    for (auto argument : arguments)
    {
        // The search starts again at the front after each replacement, which also catches a key
        // that occurs twice. A path must therefore not contain its own key, or the loop would not
        // end.
        for (const auto& [key, value] : paths)
            for (auto at = argument.find (key); at != std::string::npos; at = argument.find (key))
                argument.replace (at, key.size(), value);
        result.push_back (argument);
    }
    return result;
}

// Gives each test a fresh work folder with a playable in.wav. Tests go through run() or
// renderedWith(), which fill in the folder's paths and call runRenderer; the tests then inspect
// the files left in the folder.
class RenderToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side apart, and
        // getNonexistentChildFile picks another name if one is already taken.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("render-test-" + juce::String (getpid()), "");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE (folder.createDirectory());
        // The renderer's stdout and stderr land beside the work folder, outside what the bad-input cases inspect.
        captures = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getNonexistentChildFile ("render-capture-" + juce::String (getpid()), "");
        ASSERT_TRUE (captures.createDirectory());
        // Only in.wav is created here. The other three are just names, so their existence later
        // shows that the renderer wrote them.
        input = folder.getChildFile ("in.wav");
        output = folder.getChildFile ("out.wav");
        csv = folder.getChildFile ("t.csv");
        png = folder.getChildFile ("p.png");
        // Short and cheap: half a second of a decaying note at 44.1 kHz.
        diSignal = makePluck (196.0, sampleRate, 0.5, 0.8);
        writeWav (input, { diSignal }, sampleRate);
    }

    void TearDown() override
    {
        // Also removes an input that a test has made unreadable, because deleting a file takes
        // rights on its folder, not on the file.
        folder.deleteRecursively();
        captures.deleteRecursively();
    }

    RunResult run (const std::vector<std::string>& arguments, const std::string& workingDirectory = {})
    {
        // The placeholders are filled in here, at run time, because the folder differs for each
        // test while the case tables are built once for the whole program.
        return runRenderer (expand (arguments, { { "{in}", input.getFullPathName().toStdString() },
                                                 { "{out}", output.getFullPathName().toStdString() },
                                                 { "{csv}", csv.getFullPathName().toStdString() },
                                                 { "{png}", png.getFullPathName().toStdString() },
                                                 { "{dir}", folder.getFullPathName().toStdString() } }),
                            captures, workingDirectory);
    }

    // Each call overwrites the same out.wav, so the samples are returned by value for later
    // comparison. The check is an EXPECT because ASSERT cannot be used in a function that returns
    // a value.
    std::vector<float> renderedWith (const std::vector<std::string>& options)
    {
        std::vector<std::string> arguments{ "{in}", "{out}" };
        arguments.insert (arguments.end(), options.begin(), options.end());
        const auto result = run (arguments);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        return readWav (output).firstChannel;
    }

    // The held note used where the feedback must actually sound: long enough to reach Sustain.
    void useHeldNote()
    {
        // With a 20 s decay the note still has about a third of its level after 3 s. The file is
        // now at 48 kHz while the fixture's sampleRate stays 44100, so tests that call this must
        // not compare against that constant.
        diSignal = makePluck (220.0, 48000.0, 3.0, 20.0);
        writeWav (input, { diSignal }, 48000.0);
    }

    static constexpr double sampleRate = 44100.0;
    juce::File folder, captures, input, output, csv, png;
    // The samples as generated, before any rounding to the WAV's bit depth; expected lengths and
    // the dry output are worked out from them.
    std::vector<float> diSignal;
};

//==============================================================================
// Each option on its own and together: the run succeeds silently and writes a mono float WAV of the input's
// length and rate.
struct OptionCase
{
    // Becomes the ending of the test's name, so it must be unique in its table and made of letters
    // and digits only.
    const char* name;
    std::vector<std::string> arguments;

    // GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
    // message instead of the struct's raw bytes.
    friend void PrintTo (const OptionCase& c, std::ostream* os)
    {
        *os << c.name;
    }
};

class RenderOptionTest : public RenderToolTest, public ::testing::WithParamInterface<OptionCase>
{
};

TEST_P (RenderOptionTest, WritesMonoFloatWavOfTheInputsLengthAndRate)
{
    const auto result = run (GetParam().arguments);

    ASSERT_EQ (result.exitCode, 0) << result.err;
    // An empty stderr rules out warnings as well as errors, so the values in the option table have
    // to lie within their parameters' ranges.
    EXPECT_EQ (result.err, "");
    const auto written = readWav (output);
    EXPECT_EQ (written.sampleRate, sampleRate);
    EXPECT_EQ (written.channels, 1);
    // The bit depth alone would not do: 32-bit integer samples also report 32, hence the separate
    // check for floating point.
    EXPECT_EQ (written.bitsPerSample, 32);
    EXPECT_TRUE (written.isFloat);
    // Fails if the last block is padded or dropped: at 1000 samples per block the input is 22 full
    // blocks and 50 samples over.
    EXPECT_EQ (written.firstChannel.size(), diSignal.size());
    // 1.5 is the ceiling of the output stage's 1.5 tanh curve. The ASSERT stops at the first bad
    // sample instead of reporting thousands.
    for (const float sample : written.firstChannel)
        ASSERT_TRUE (std::isfinite (sample) && std::abs (sample) < 1.5f);
}

// Covers both spellings, "--block 32" and "--block=1000", and options before, between and after
// the two paths. "--set=output_gain=-6" must be split at its first equals sign, leaving the second
// to the setting. A block of 65536 exceeds the 22050 samples, so the whole input is one short
// block.
const OptionCase optionCases[] = {
    { "Plain", { "{in}", "{out}" } },
    { "ProgramByIndex", { "{in}", "{out}", "--program", "3" } },
    { "ProgramByName", { "{in}", "{out}", "--program", "Octave Squeal" } },
    { "Settings", { "{in}", "{out}", "--set", "attack=0.1", "--set", "harmonic_mode=Upper Harmonic" } },
    { "SettingWithEquals", { "--set=output_gain=-6", "{in}", "{out}" } },
    { "SmallBlock", { "{in}", "{out}", "--block", "32" } },
    { "OddBlock", { "{in}", "{out}", "--block=1000" } },
    { "BlockLongerThanInput", { "{in}", "{out}", "--block", "65536" } },
    { "Telemetry", { "{in}", "{out}", "--telemetry", "{csv}" } },
    { "Plot", { "{in}", "{out}", "--plot", "{png}" } },
    { "Everything",
      { "--program", "Ambient Drone", "{in}", "--set", "mix=0.9", "{out}", "--block", "128", "--telemetry", "{csv}",
        "--plot", "{png}" } },
};

INSTANTIATE_TEST_SUITE_P (Options, RenderOptionTest, ::testing::ValuesIn (optionCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
// With mix 0 the output is the output stage's soft limit of the dry signal: 1.5 tanh (dry x 2/3). That pins
// down the channel read, every sample of every block (also the short last one) and the --set order.
TEST_F (RenderToolTest, DryOutputFollowsTheFirstChannelThroughTheSoftLimit)
{
    // Noise between -0.8 and 0.8 in the second channel, far louder than the note: mixing the
    // channels or reading the wrong one misses the expected samples at once. The fixed seed makes
    // each run the same.
    std::vector<float> loudNoise (diSignal.size());
    juce::Random random (7);
    for (auto& sample : loudNoise)
        sample = random.nextFloat() * 1.6f - 0.8f;
    // At 32 bits JUCE writes float WAV samples, so the renderer reads exactly the values in
    // diSignal and the tight tolerance below can hold.
    writeWav (input, { diSignal, loudNoise }, sampleRate, 32);

    // The program sets mix 0.4; the --set after it wins.
    const auto rendered = renderedWith ({ "--program", "1", "--set", "mix=0", "--block", "300" });

    ASSERT_EQ (rendered.size(), diSignal.size());
    // For example, a dry 0.3 becomes 1.5 tanh (0.2), about 0.296. With blocks of 300 the input
    // ends in a block of 150, so samples lost or shifted at a block edge show up here too.
    for (size_t i = 0; i < rendered.size(); ++i)
        ASSERT_NEAR (rendered[i], 1.5f * std::tanh (diSignal[i] * 0.6666667f), 2.0e-6f) << "sample " << i;
}

TEST_F (RenderToolTest, ProgramAndHarmonicModeNamesMeanTheSameAsTheirIndices)
{
    useHeldNote();
    // Three renders that differ in one respect at a time. The names are given in odd capitals to
    // show that case is ignored, and comparing the samples for equality needs a renderer that
    // gives the same result on every run.
    const auto byIndex = renderedWith ({ "--program", "1", "--set", "harmonic_mode=2" });
    const auto byName = renderedWith ({ "--program", "classic rock FEEDBACK", "--set", "harmonic_mode=octave" });
    const auto otherMode = renderedWith ({ "--program", "1", "--set", "harmonic_mode=Fundamental" });

    EXPECT_EQ (byIndex, byName);
    // The mode reaches the processor: with feedback sounding, another mode sounds different.
    EXPECT_NE (byIndex, otherMode);
}

TEST_F (RenderToolTest, OutOfRangeValuesAreClampedWithOneWarning)
{
    // The reference, with both values exactly on their limits. It is rendered first and kept in
    // memory, since the next run replaces out.wav.
    const auto atLimit = renderedWith ({ "--set", "attack=8", "--set", "output_gain=-18" });
    const auto result = run ({ "{in}", "{out}", "--set", "attack=20", "--set", "output_gain=-40" });

    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (readWav (output).firstChannel, atLimit);
    const auto lines = splitLines (result.err);
    // One line for each clamped value, in the order of the options. It has to be an ASSERT because
    // the lines are indexed below.
    ASSERT_EQ (lines.size(), 2u) << result.err;
    EXPECT_NE (lines[0].find ("warning"), std::string::npos);
    EXPECT_NE (lines[0].find ("attack"), std::string::npos);
    EXPECT_NE (lines[0].find ("using 8"), std::string::npos);
    EXPECT_NE (lines[1].find ("output_gain"), std::string::npos);
    EXPECT_NE (lines[1].find ("using -18"), std::string::npos);
}

//==============================================================================
struct CsvCase
{
    // None of the sizes used divides the 22050 input samples, so the last row always stands for a
    // short block: 512 gives 44 rows, 100 gives 221 and 4096 gives 6.
    int blockSize;
};

class TelemetryCsvTest : public RenderToolTest, public ::testing::WithParamInterface<CsvCase>
{
};

TEST_P (TelemetryCsvTest, HasOneRowPerBlockWithSixColumns)
{
    const int block = GetParam().blockSize;
    const auto result = run ({ "{in}", "{out}", "--block", std::to_string (block), "--telemetry", "{csv}" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto lines = splitLines (readText (csv));
    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (lines[0], csvHeader);
    // Division rounded up, so that a partial last block counts: (22050 + 511) / 512 is 44, where
    // plain division would give 43.
    const size_t blocks = (diSignal.size() + static_cast<size_t> (block) - 1) / static_cast<size_t> (block);
    ASSERT_EQ (lines.size() - 1, blocks);

    // Indexed by the state number, so the order is part of the CSV format; the tests below look
    // for 4 as Sustain and 5 as Decay.
    const char* names[] = { "Idle", "Tracking", "Armed", "Rising", "Sustain", "Decay" };
    for (size_t row = 1; row < lines.size(); ++row)
    {
        const auto fields = splitFields (lines[row]);
        ASSERT_EQ (fields.size(), 6u) << lines[row];
        // The time is that of the block's first sample: row 1 is at 0 and row 2, with blocks of
        // 512, at 512 / 44100 = 0.01161 s. The tolerance leaves room for rounding in the printed
        // decimals.
        EXPECT_NEAR (std::stod (fields[0]), static_cast<double> ((row - 1) * static_cast<size_t> (block)) / sampleRate,
                     1.0e-6);
        const int state = std::stoi (fields[1]);
        // These two must stop the test, since the number is used as an index into names just
        // below.
        ASSERT_GE (state, 0);
        ASSERT_LE (state, 5);
        EXPECT_EQ (fields[2], names[state]);
        EXPECT_GE (std::stod (fields[3]), 0.0);
        EXPECT_GE (std::stod (fields[4]), 0.0);
        EXPECT_LE (std::stod (fields[4]), 1.0);
        EXPECT_GE (std::stod (fields[5]), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, TelemetryCsvTest,
                          ::testing::Values (CsvCase{ 512 }, CsvCase{ 100 }, CsvCase{ 4096 }),
                          [] (const auto& testInfo) { return "Block" + std::to_string (testInfo.param.blockSize); });

// A held note: the telemetry shows the engine reaching Sustain at the note's pitch with a level.
TEST_F (RenderToolTest, TelemetryOfAHeldNoteReachesSustainAtItsPitch)
{
    useHeldNote();
    const auto result = run ({ "{in}", "{out}", "--telemetry", "{csv}" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    bool sustained = false;
    for (const auto& line : splitLines (readText (csv)))
    {
        const auto fields = splitFields (line);
        // Also passes over the header, which has six fields too but the word "state" in the
        // second.
        if (fields.size() == 6 && fields[1] == "4")
        {
            sustained = true;
            // 2 Hz at 220 Hz is about 16 cents, much less than a semitone, so a lock on a
            // neighbouring note or a harmonic fails.
            EXPECT_NEAR (std::stod (fields[3]), 220.0, 2.0);
            EXPECT_GT (std::stod (fields[5]), 0.0);
        }
    }
    // Without this the test would pass on telemetry that never reaches Sustain, as the checks in
    // the loop would not run.
    EXPECT_TRUE (sustained);
}

TEST_F (RenderToolTest, PlotIsAPngOfTheDocumentedSizeWithContent)
{
    useHeldNote();
    const auto result = run ({ "{in}", "{out}", "--plot", "{png}" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto image = juce::ImageFileFormat::loadFrom (png);
    // loadFrom gives an invalid image when the file is missing or cannot be decoded, and its size
    // and pixels would mean nothing.
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), plotWidth);
    EXPECT_EQ (image.getHeight(), plotHeight);

    // Not an empty canvas: waveforms, spectrogram and state colours give many distinct colours.
    std::set<juce::uint32> colours;
    // Every third pixel each way is enough for counting colours: 534 by 394 reads instead of
    // nearly 1.9 million.
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            colours.insert (image.getPixelAt (x, y).getARGB());
    EXPECT_GT (colours.size(), 200u);
}

//==============================================================================
// Bad input: one line on stderr, a non-zero exit, and no file created, replaced or left behind.
struct BadCase
{
    const char* name;
    std::vector<std::string> arguments;
    // Looked for anywhere in the error line, so a case pins down the reason for the refusal and
    // leaves the rest of the wording free.
    const char* messagePart;

    friend void PrintTo (const BadCase& c, std::ostream* os)
    {
        *os << c.name;
    }
};

class BadInputTest : public RenderToolTest, public ::testing::WithParamInterface<BadCase>
{
protected:
    void SetUp() override
    {
        // Must come first: it creates the folder and the input that the lines below add to and
        // link to.
        RenderToolTest::SetUp();
        folder.getChildFile ("text.wav").replaceWithText ("this is not audio\n");
        folder.getChildFile ("folder.wav").createDirectory();
        // Unlike text.wav this has a valid WAV structure, so it must be refused for its missing
        // channels and not as something other than audio.
        writeZeroChannelWav (folder.getChildFile ("nochannels.wav"));
        symlink (input.getFullPathName().toRawUTF8(), folder.getChildFile ("link.wav").getFullPathName().toRawUTF8());
    }

    // A well-formed RIFF/WAVE header whose format chunk declares no channels.
    static void writeZeroChannelWav (const juce::File& file)
    {
        // writeInt and writeShort store the low byte first, which is the order RIFF requires.
        juce::MemoryOutputStream bytes;
        const auto chunk = [&bytes] (const char* id) { bytes.write (id, 4); };
        chunk ("RIFF");
        // The bytes that follow this field: 4 for "WAVE", 24 for the format chunk with its header,
        // 8 for the data header and 8 of data, 44 in all.
        bytes.writeInt (36 + 8);
        chunk ("WAVE");
        chunk ("fmt ");
        bytes.writeInt (16);
        bytes.writeShort (1);   // PCM
        bytes.writeShort (0);   // channels
        bytes.writeInt (44100); // rate
        bytes.writeInt (0);     // bytes per second
        bytes.writeShort (0);   // block align
        bytes.writeShort (16);  // bits
        chunk ("data");
        bytes.writeInt (8);
        bytes.writeInt64 (0);
        file.replaceWithData (bytes.getData(), bytes.getDataSize());
    }

    static std::string contentsOf (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        // The size is appended so that a change in length shows up by itself; "earlier result"
        // becomes "earlier result#14".
        return data.toString().toStdString() + "#" + std::to_string (data.getSize());
    }

    // Every entry of the folder, hidden temporary files included, with its contents.
    std::map<std::string, std::string> snapshot() const
    {
        // Keyed by file name, so two snapshots compare equal whatever order the directory is
        // listed in. Subfolders are noted but not entered.
        std::map<std::string, std::string> files;
        for (const auto& entry :
             juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        {
            const auto& file = entry.getFile();
            files[file.getFileName().toStdString()] = file.isDirectory() ? "<folder>" : contentsOf (file);
        }
        return files;
    }
};

TEST_P (BadInputTest, FailsWithOneLineAndWritesNothing)
{
    // An OUTPUT from an earlier run must survive a failed one.
    output.replaceWithText ("earlier result");
    // Taken after out.wav has been filled and just before the run, so any difference afterwards
    // comes from the renderer.
    const auto before = snapshot();

    const auto result = run (GetParam().arguments);

    // A crash or a failed start would also be non-zero; the checks on the message below tell a
    // proper refusal from those.
    EXPECT_NE (result.exitCode, 0);
    EXPECT_EQ (result.out, "");
    const auto lines = splitLines (result.err);
    ASSERT_EQ (lines.size(), 1u) << result.err;
    // rfind with position 0 can match only at the very start, so this tests the prefix without
    // searching the line.
    EXPECT_EQ (lines[0].rfind ("tolvane-render: error: ", 0), 0u) << lines[0];
    EXPECT_NE (lines[0].find (GetParam().messagePart), std::string::npos) << lines[0];
    EXPECT_EQ (snapshot(), before) << "files changed, created or left behind";
}

// Program 5 is one past the last of the five, counted from 0. "{dir}/.//in.wav" and link.wav reach
// the input under another name, so comparing path texts would not catch them. In the cases with a
// bad --plot or --telemetry path the input and output are fine, so those paths must be checked
// before anything is written.
const BadCase badCases[] = {
    { "MissingInput", { "{dir}/absent.wav", "{out}" }, "no such file" },
    { "InputIsAFolder", { "{dir}/folder.wav", "{out}" }, "folder" },
    { "NotAudio", { "{dir}/text.wav", "{out}" }, "not an audio file" },
    { "ZeroChannels", { "{dir}/nochannels.wav", "{out}" }, "no audio channels" },
    { "UnknownProgramName", { "{in}", "{out}", "--program", "Jazz Clean" }, "unknown program 'Jazz Clean'" },
    { "ProgramIndexOutOfRange", { "{in}", "{out}", "--program", "5" }, "unknown program '5'" },
    { "UnknownParameter", { "{in}", "{out}", "--set", "reverb=0.5" }, "unknown parameter id 'reverb'" },
    { "ValueNotANumber", { "{in}", "{out}", "--set", "mix=loud" }, "mix needs a number, not 'loud'" },
    { "ValueWithTrailingText", { "{in}", "{out}", "--set", "attack=0.5s" }, "attack needs a number" },
    { "EmptyValue", { "{in}", "{out}", "--set", "growl=" }, "growl needs a number" },
    { "NanValue", { "{in}", "{out}", "--set", "wander=nan" }, "wander needs a number" },
    { "UnknownHarmonicMode", { "{in}", "{out}", "--set", "harmonic_mode=Fifth" }, "harmonic_mode needs an index" },
    { "SettingWithoutEquals", { "{in}", "{out}", "--set", "mix" }, "PARAM_ID=VALUE" },
    { "BlockZero", { "{in}", "{out}", "--block", "0" }, "--block" },
    { "BlockNegative", { "{in}", "{out}", "--block", "-64" }, "--block" },
    { "BlockNotANumber", { "{in}", "{out}", "--block", "big" }, "--block" },
    { "BlockTooLarge", { "{in}", "{out}", "--block", "100000" }, "--block" },
    { "BlockMissingValue", { "{in}", "{out}", "--block" }, "--block needs a value" },
    { "UnknownOption", { "{in}", "{out}", "--reverb" }, "unknown option '--reverb'" },
    { "UnknownShortOption", { "{in}", "{out}", "-x" }, "unknown option '-x'" },
    { "MissingOutput", { "{in}" }, "missing OUTPUT" },
    { "ExtraArgument", { "{in}", "{out}", "{dir}/third.wav" }, "unexpected argument" },
    { "OutputIsInput", { "{in}", "{in}" }, "is the input file" },
    { "OutputIsInputSpelledDifferently", { "{in}", "{dir}/.//in.wav" }, "is the input file" },
    { "OutputIsALinkToInput", { "{in}", "{dir}/link.wav" }, "is the input file" },
    { "TelemetryIsInput", { "{in}", "{out}", "--telemetry", "{in}" }, "is the input file" },
    { "OutputFolderMissing", { "{in}", "{dir}/nowhere/out.wav" }, "folder does not exist" },
    { "PlotFolderMissing", { "{in}", "{out}", "--plot", "{dir}/nowhere/p.png" }, "folder does not exist" },
};

INSTANTIATE_TEST_SUITE_P (Cases, BadInputTest, ::testing::ValuesIn (badCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Permissions do not stop root, so this case only runs for other users.
TEST_F (RenderToolTest, UnreadableInputFailsWithOneLine)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    // The file still exists, so the expected message differs from that for a missing input. This
    // relies on SetUp having written it already.
    ASSERT_EQ (chmod (input.getFullPathName().toRawUTF8(), 0), 0);

    const auto result = run ({ "{in}", "{out}" });

    EXPECT_NE (result.exitCode, 0);
    EXPECT_EQ (splitLines (result.err).size(), 1u) << result.err;
    EXPECT_NE (result.err.find ("cannot read"), std::string::npos) << result.err;
    EXPECT_FALSE (output.exists());
}

//==============================================================================
// The demo as `make demo` runs it: no arguments, files in out/ under the working directory.
TEST_F (RenderToolTest, DemoWritesItsFilesAndShowsTheWholeStory)
{
    // The work folder is the working directory here, so the demo's out/ is created inside it and
    // removed by TearDown.
    const auto result = run ({}, folder.getFullPathName().toStdString());
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (result.err, "") << "no progress bar without a terminal";

    const auto out = folder.getChildFile ("out");
    for (const char* name : { "demo-di.wav", "demo-output.wav", "demo-telemetry.csv", "demo-plot.png" })
    {
        EXPECT_TRUE (out.getChildFile (name).existsAsFile()) << name;
        EXPECT_NE (result.out.find (out.getChildFile (name).getFullPathName().toStdString()), std::string::npos)
            << name;
    }

    const auto di = readWav (out.getChildFile ("demo-di.wav"));
    const auto processed = readWav (out.getChildFile ("demo-output.wav"));
    EXPECT_EQ (processed.firstChannel.size(), di.firstChannel.size());
    // Length in samples over the rate gives seconds; the phrase must last between 15 and 26 s.
    EXPECT_GE (di.firstChannel.size() / di.sampleRate, 15.0);
    EXPECT_LE (di.firstChannel.size() / di.sampleRate, 26.0);

    // Held notes sustain for seconds; after the mute the engine decays and comes to rest in Idle. The phrase
    // ends on an E5 chord (E2 B2 E3) strummed at 15.5 s and held: it feeds back on one of its notes and stays there.
    constexpr double chordSeconds = 15.5;
    double sustainedSeconds = 0.0, chordSustainSeconds = 0.0, lastTime = 0.0, chordPitch = 0.0, widestMoveCents = 0.0;
    int lastState = -1;
    bool decayedAfterSustain = false;
    const auto lines = splitLines (readText (out.getChildFile ("demo-telemetry.csv")));
    // Starts at 1 to skip the header. The totals are built from the differences between row times,
    // so the demo's block size need not be known here.
    for (size_t row = 1; row < lines.size(); ++row)
    {
        const auto fields = splitFields (lines[row]);
        const double time = std::stod (fields[0]);
        const int state = std::stoi (fields[1]);
        const double pitch = std::stod (fields[3]);
        if (state == 4)
            sustainedSeconds += time - lastTime;
        // The pitch must be above 0 because its logarithm is taken below.
        if (state == 4 && time > chordSeconds && pitch > 0.0)
        {
            chordSustainSeconds += time - lastTime;
            // The first pitch heard in the chord becomes the reference; widestMoveCents then keeps
            // the largest distance from it in either direction.
            chordPitch = chordPitch > 0.0 ? chordPitch : pitch;
            widestMoveCents = std::max (widestMoveCents, std::abs (1200.0 * std::log2 (pitch / chordPitch)));
        }
        // Requires Decay in the row directly after Sustain, so a path from one to the other
        // through a third state does not count.
        if (state == 5 && lastState == 4)
            decayedAfterSustain = true;
        lastTime = time;
        lastState = state;
    }
    EXPECT_GT (sustainedSeconds, 8.0);
    EXPECT_TRUE (decayedAfterSustain);
    EXPECT_EQ (lastState, 0);
    EXPECT_GT (chordSustainSeconds, 3.0) << "the chord never fed back";
    // Folds the pitch into one octave above E: 123.5 Hz is about 700 cents up, a B. The four added
    // octaves keep the value positive for pitches under E2, since fmod would otherwise return a
    // negative remainder.
    const double e2 = 82.41, pitchClass = std::fmod (1200.0 * std::log2 (chordPitch / e2) + 1200.0 * 4, 1200.0);
    // A slightly flat E comes out near 1200, not 0, so the distance is measured both ways round:
    // 1190 counts as 10 cents off.
    EXPECT_TRUE (std::min (pitchClass, 1200.0 - pitchClass) < 50.0 || std::abs (pitchClass - 700.0) < 50.0)
        << "the chord's feedback is on " << chordPitch << " Hz, not an E or a B";
    // The chord's closest neighbours, B2 and E3, are 500 cents apart, so 150 allows some drift but
    // no change of note.
    EXPECT_LT (widestMoveCents, 150.0) << "the chord's feedback moved to another note";
}

// With a terminal on stderr, a long input shows a progress bar that ends at 100% on its own line.
TEST_F (RenderToolTest, ProgressBarAppearsOnATerminalForLongInputs)
{
    writeWav (input, { makePluck (196.0, 8000.0, 8.0, 2.0) }, 8000.0);

    int master = -1;
    // The child gets a new terminal as stdin, stdout and stderr, and the parent reads from
    // `master` what is written to it.
    const pid_t pid = forkpty (&master, nullptr, nullptr, nullptr);
    ASSERT_GE (pid, 0);
    // The child is a copy of the test process and must leave by exec or _exit. Returning from here
    // would run the rest of the tests twice and delete the parent's folder.
    if (pid == 0)
    {
        // stdout goes to /dev/null so only stderr reaches the terminal.
        const int devNull = open ("/dev/null", O_WRONLY);
        dup2 (devNull, 1);
        // The argument list is variadic, so its end needs a null of pointer type; hence the cast.
        execl (TOLVANE_RENDER_PATH, TOLVANE_RENDER_PATH, input.getFullPathName().toRawUTF8(),
               output.getFullPathName().toRawUTF8(), static_cast<char*> (nullptr));
        // Reached only if the program could not be started. The parent then sees exit status 127
        // and fails the test.
        _exit (127);
    }

    std::string terminal;
    char chunk[4096];
    for (;;)
    {
        // The 20 s limit is on silence, not on the whole run: it starts again after each piece of
        // output.
        pollfd descriptor{ master, POLLIN, 0 };
        if (poll (&descriptor, 1, 20000) <= 0)
            break;
        // Once the child has closed its end, Linux reports an error on the master side instead of
        // end of file, so a negative count is a normal finish too.
        const auto count = read (master, chunk, sizeof (chunk));
        if (count <= 0)
            break;
        terminal.append (chunk, static_cast<size_t> (count));
    }
    int status = 0;
    // Comes after the reading loop: a child still writing to a full terminal buffer would block
    // and never exit.
    waitpid (pid, &status, 0);
    close (master);

    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << terminal;
    EXPECT_NE (terminal.find ("100%"), std::string::npos) << terminal;
    EXPECT_NE (terminal.find ('\r'), std::string::npos) << terminal;
}

TEST_F (RenderToolTest, ShortInputOnATerminalShowsNoProgressBar)
{
    int master = -1;
    const pid_t pid = forkpty (&master, nullptr, nullptr, nullptr);
    ASSERT_GE (pid, 0);
    if (pid == 0)
    {
        // stdout is not redirected here, so the empty result below shows that a short successful
        // run prints nothing on either stream.
        execl (TOLVANE_RENDER_PATH, TOLVANE_RENDER_PATH, input.getFullPathName().toRawUTF8(),
               output.getFullPathName().toRawUTF8(), static_cast<char*> (nullptr));
        _exit (127);
    }
    std::string terminal;
    char chunk[4096];
    // Runs until the child's end of the terminal closes, which shows up as 0 or as an error; there
    // is no time limit as in the test above.
    for (ssize_t count; (count = read (master, chunk, sizeof (chunk))) > 0;)
        terminal.append (chunk, static_cast<size_t> (count));
    int status = 0;
    waitpid (pid, &status, 0);
    close (master);

    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << terminal;
    EXPECT_EQ (terminal, "");
}
} // namespace
