// Parameter and program look-up by the names a user types.
#include "ParameterSettings.h"

#include "RenderError.h"
#include "plugin/FactoryPrograms.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace feedback::render
{
namespace
{
    // Compares names ignoring case, spaces, hyphens and underscores: "upper_harmonic" is "Upper Harmonic".
    std::string simplified (const std::string& text)
    {
        // The loop uses unsigned char because isspace and tolower are undefined for negative
        // values, which a plain char can hold for non-ASCII text.
        std::string result;
        for (const unsigned char c : text)
            if (!std::isspace (c) && c != '-' && c != '_')
                result += static_cast<char> (std::tolower (c));
        return result;
    }

    // A finite decimal number, the whole text and nothing else.
    std::optional<double> parseNumber (const std::string& text)
    {
        // strtod would skip leading spaces, and would leave end on the terminator for empty text,
        // which would then pass as 0. Both are turned away first.
        if (text.empty() || std::isspace (static_cast<unsigned char> (text.front())))
            return std::nullopt;
        // strtod sets errno on a range error but does not clear it on success, so an old value
        // would look like a failure.
        errno = 0;
        char* end = nullptr;
        const double value = std::strtod (text.c_str(), &end);
        // Turns away "12x" by the leftover text, "1e999" by the range error, and "inf" and "nan"
        // by the finite test.
        if (*end != '\0' || errno == ERANGE || !std::isfinite (value))
            return std::nullopt;
        return value;
    }

    // Ids must match exactly, unlike program and mode names. The result points into the parameter
    // table, or is null for an unknown id.
    const plugin::ParameterSpec* findSpec (const std::string& id)
    {
        for (const auto& spec : plugin::parameterSpecs)
            if (id == spec.id)
                return &spec;
        return nullptr;
    }

    // Default stream formatting keeps up to six significant digits and drops trailing zeros, so
    // 0.50 prints as 0.5.
    std::string formatNumber (double value)
    {
        std::ostringstream text;
        text << value;
        return text.str();
    }

    std::string knownIds()
    {
        std::string list;
        for (const auto& spec : plugin::parameterSpecs)
            list += (list.empty() ? "" : ", ") + std::string (spec.id);
        return list;
    }

    // Names are tried before numbers. A number comes back unchecked, possibly fractional or out of
    // range; applySetting clamps and rounds it.
    double choiceIndex (const plugin::ParameterSpec& spec, const std::string& valueText)
    {
        for (int i = 0; i < plugin::harmonicModeNames.size(); ++i)
            if (simplified (valueText) == simplified (plugin::harmonicModeNames[i].toStdString()))
                return i;

        if (const auto number = parseNumber (valueText))
            return *number;

        throw RenderError (std::string (spec.id) + " needs an index 0.."
                           + std::to_string (plugin::harmonicModeNames.size() - 1) + " or one of "
                           + plugin::harmonicModeNames.joinIntoString (", ").toStdString() + ", not '" + valueText
                           + "'");
    }
} // namespace

// Text that parses as a number is only treated as an index: "2" and "2.0" both select program 2,
// while "2.5" or "-1" goes straight to the error and is not tried as a name.
int findProgram (const std::string& nameOrIndex)
{
    const auto count = static_cast<int> (plugin::factoryPrograms.size());
    if (const auto number = parseNumber (nameOrIndex))
    {
        // The range is tested on the double, before the cast, because converting a value too large
        // for int is undefined.
        if (*number == std::floor (*number) && *number >= 0 && *number < count)
            return static_cast<int> (*number);
    }
    else
    {
        for (int i = 0; i < count; ++i)
            if (simplified (nameOrIndex) == simplified (plugin::factoryPrograms[static_cast<size_t> (i)].name))
                return i;
    }

    // The error lists each index with its name, so the user can pick from it.
    std::string names;
    for (int i = 0; i < count; ++i)
        names += (i > 0 ? ", " : "") + std::to_string (i) + " \""
                 + plugin::factoryPrograms[static_cast<size_t> (i)].name + "\"";
    throw RenderError ("unknown program '" + nameOrIndex + "' (programs: " + names + ")");
}

// Goes from text to a number, clamps it to the parameter's range, warns about what changed, then
// sets the parameter. Unusable text throws before the parameter is touched.
void applySetting (plugin::PluginProcessor& processor, const std::string& id, const std::string& valueText,
                   std::ostream& warnings)
{
    const auto* spec = findSpec (id);
    if (spec == nullptr)
        throw RenderError ("unknown parameter id '" + id + "' (parameters: " + knownIds() + ")");

    double value = 0.0;
    if (spec->isChoice)
    {
        value = choiceIndex (*spec, valueText);
    }
    else if (const auto number = parseNumber (valueText))
    {
        value = *number;
    }
    else
    {
        throw RenderError (std::string (spec->id) + " needs a number, not '" + valueText + "'");
    }

    // Clamping returns a value inside the range unchanged, so the plain comparison below detects
    // exactly the values that were moved. A clamped choice gets only the range warning, even if it
    // was also fractional.
    const double clamped = std::clamp (value, static_cast<double> (spec->start), static_cast<double> (spec->end));
    if (clamped != value)
        warnings << "tolvane-render: warning: " << spec->id << " " << formatNumber (value) << " is outside "
                 << formatNumber (spec->start) << ".." << formatNumber (spec->end)
                 << (spec->label[0] != '\0' ? std::string (" ") + spec->label : std::string()) << "; using "
                 << formatNumber (clamped) << "\n";
    else if (spec->isChoice && value != std::floor (value))
        warnings << "tolvane-render: warning: " << spec->id << " " << formatNumber (value)
                 << " is not a whole index; using " << std::lround (value) << "\n";

    auto* parameter = processor.parameterState.getParameter (spec->id);
    jassert (parameter != nullptr);
    // Halves round away from zero, so a choice given as 1.5 becomes 2, the same number the warning
    // shows.
    const auto target = spec->isChoice ? static_cast<float> (std::lround (clamped)) : static_cast<float> (clamped);
    // The parameter takes a normalised 0..1 value, so the value in its own units has to be
    // converted first.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (target));
}

// Reads only the static tables, so the help text can be printed without a processor.
std::string describeProgramsAndParameters()
{
    std::ostringstream text;
    text << "Programs:\n";
    for (size_t i = 0; i < plugin::factoryPrograms.size(); ++i)
        text << "  " << i << "  " << plugin::factoryPrograms[i].name << "\n";

    text << "Parameters (id: range, default):\n";
    for (const auto& spec : plugin::parameterSpecs)
    {
        text << "  " << spec.id << ": ";
        // A choice lists its names and index range, with its default by name; the others show
        // their range, unit and numeric default.
        if (spec.isChoice)
            text << plugin::harmonicModeNames.joinIntoString (" | ").toStdString() << " (or 0.."
                 << plugin::harmonicModeNames.size() - 1 << "), "
                 << plugin::harmonicModeNames[juce::roundToInt (spec.defaultValue)].toStdString();
        else
            text << formatNumber (spec.start) << ".." << formatNumber (spec.end)
                 << (spec.label[0] != '\0' ? std::string (" ") + spec.label : std::string()) << ", "
                 << formatNumber (spec.defaultValue);
        text << "\n";
    }
    return text.str();
}
} // namespace feedback::render
