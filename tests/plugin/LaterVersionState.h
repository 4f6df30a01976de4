// What a project saved by a later version holds beside the values of this version's parameters: children for
// parameters this version does not have. Every format must save them again exactly as they were.
#pragma once

namespace feedback::test
{
// As JUCE writes them, so that a state written back unchanged holds each one verbatim: a value with more digits
// than a float keeps, and a name (which JUCE reads as a number that is not a number, for its "Nan") with an
// attribute of the later version's own.
inline constexpr const char* laterVersionChildren[] = {
    "<PARAM id=\"shimmer\" value=\"0.123456789012345678\"/>",
    "<PARAM id=\"guitar_profile\" value=\"Nancy Tele\" source=\"user\"/>",
};
} // namespace feedback::test
