// Command-line parsing: options may come before, between or after the two file names.
#include "CommandLine.h"

#include "RenderError.h"

#include <cerrno>
#include <cstdlib>

namespace feedback::render
{
namespace
{
    int parseBlockSize (const std::string& text)
    {
        // strtol sets errno on overflow but does not clear it on success, so an old error would
        // make a good number fail.
        errno = 0;
        char* end = nullptr;
        const long value = std::strtol (text.c_str(), &end, 10);
        // *end catches trailing text: "512x" stops at the x. The range test then refuses 0 and
        // 65537.
        if (text.empty() || *end != '\0' || errno != 0 || value < 1 || value > largestBlockSize)
            throw RenderError ("--block needs a whole number of samples from 1 to " + std::to_string (largestBlockSize)
                               + ", not '" + text + "'");
        return static_cast<int> (value);
    }

    std::pair<std::string, std::string> parseSetting (const std::string& text)
    {
        // Splits at the first equals sign, so "a=b=c" gives "a" and "b=c". The value may be empty
        // and is not checked here.
        const auto equals = text.find ('=');
        if (equals == std::string::npos || equals == 0)
            throw RenderError ("--set needs PARAM_ID=VALUE, not '" + text + "'");
        return { text.substr (0, equals), text.substr (equals + 1) };
    }
} // namespace

RenderOptions parseCommandLine (const std::vector<std::string>& arguments)
{
    RenderOptions options;
    std::vector<std::string> files;

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const std::string& argument = arguments[i];

        if (argument == "-h" || argument == "--help")
        {
            // Parsing goes on after a help request, so a bad option later on the line still
            // throws.
            options.showHelp = true;
            continue;
        }

        if (argument.size() < 2 || argument.rfind ("--", 0) != 0)
        {
            // A lone "-" counts as a file name; "-x" is refused as an unknown option.
            if (argument.size() > 1 && argument[0] == '-')
                throw RenderError ("unknown option '" + argument + "' (see --help)");
            files.push_back (argument);
            continue;
        }

        // "--name value" or "--name=value".
        std::string name = argument;
        std::optional<std::string> value;
        // The first equals sign ends the name, so "--set=a=3" yields "--set" and "a=3", which
        // parseSetting splits again.
        if (const auto equals = argument.find ('='); equals != std::string::npos)
        {
            name = argument.substr (0, equals);
            value = argument.substr (equals + 1);
        }

        // Checked before a value is fetched, so an unknown option at the end is reported as
        // unknown, not as lacking a value.
        const bool known =
            name == "--program" || name == "--set" || name == "--block" || name == "--telemetry" || name == "--plot";
        if (!known)
            throw RenderError ("unknown option '" + name + "' (see --help)");

        if (!value)
        {
            if (i + 1 >= arguments.size())
                throw RenderError (name + " needs a value");
            // Takes the next argument whatever it looks like, so "--plot --help" names a plot file
            // "--help". Advancing i keeps it from being parsed again.
            value = arguments[++i];
        }

        // When an option is repeated the last value wins, except for --set, which collects them
        // all in order.
        if (name == "--program")
            options.program = *value;
        else if (name == "--set")
            options.settings.push_back (parseSetting (*value));
        else if (name == "--block")
            options.blockSize = parseBlockSize (*value);
        else if (name == "--telemetry")
            options.telemetryPath = *value;
        else
            options.plotPath = *value;

        // An empty path is also the default, so accepting one would look the same as the option
        // not being given.
        if ((name == "--telemetry" || name == "--plot") && value->empty())
            throw RenderError (name + " needs a file name");
    }

    // Comes before the file count checks, so help works with one file name or too many.
    if (options.showHelp)
        return options;

    if (files.size() == 1)
        throw RenderError ("missing OUTPUT.wav after '" + files[0] + "' (see --help)");
    if (files.size() > 2)
        throw RenderError ("unexpected argument '" + files[2] + "' (see --help)");
    // With no file names inputPath stays empty, which is what isDemo() tests.
    if (files.size() == 2)
    {
        options.inputPath = files[0];
        options.outputPath = files[1];
    }
    return options;
}

std::string usageText()
{
    // The default of 512 is typed by hand here and must follow RenderOptions::blockSize.
    return "Usage: tolvane-render INPUT.wav OUTPUT.wav [options]\n"
           "       tolvane-render [options]          renders the built-in demo into out/\n"
           "\n"
           "Runs Tolvane over a DI recording (first channel of any WAV) and writes a mono 32-bit float WAV.\n"
           "\n"
           "Options:\n"
           "  --program NAME|INDEX   start from a factory program (index 0..4 or its name)\n"
           "  --set PARAM_ID=VALUE   set a parameter in its own units (repeatable; after --program)\n"
           "  --block N              block size in samples (default 512)\n"
           "  --telemetry FILE.csv   one row per block: time, state, pitch, confidence, feedback level\n"
           "  --plot FILE.png        waveforms, spectrogram, state band and pitch track\n"
           "  -h, --help             this text\n";
}
} // namespace feedback::render
