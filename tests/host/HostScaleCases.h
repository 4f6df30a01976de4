// The host's scales each format's editor is opened at by the host-scale tests (tests/editor/host-scale-test.sh
// measures their shots): the scale the host sets, whether it is set before the editor is shown or once its page
// is drawn at 100 %, and the size chosen on the panel: kept in the editor's settings file when it opens, or
// chosen on the panel while it is open (the next size after 100 %, by keyboard, choose-size-on-panel.sh).
#pragma once

namespace feedback::test
{
struct HostScaleCase
{
    const char* label;
    float hostScale;
    bool whileOpen;
    int chosenSize;
    bool chosenWhileOpen = false;
};

inline constexpr HostScaleCase hostScaleCases[] = {
    { "100", 1.0f, false, 100 },
    { "200", 2.0f, false, 100 },
    { "150", 1.5f, false, 100 },
    { "200-while-open", 2.0f, true, 100 },
    { "150-while-open", 1.5f, true, 100 },
    { "200-with-150-chosen", 2.0f, false, 150 },
    { "200-with-150-chosen-while-open", 2.0f, false, 150, true },
};

// The size kept in the settings file when the editor opens.
inline int sizeAtOpening (const HostScaleCase& c)
{
    return c.chosenWhileOpen ? 100 : c.chosenSize;
}

// The host's window the editor must ask for: 900 x 406 times the host's scale times the chosen size.
inline int scaledEditorWidth (const HostScaleCase& c)
{
    return static_cast<int> (900.0f * c.hostScale * static_cast<float> (c.chosenSize) / 100.0f + 0.5f);
}

inline int scaledEditorHeight (const HostScaleCase& c)
{
    return static_cast<int> (406.0f * c.hostScale * static_cast<float> (c.chosenSize) / 100.0f + 0.5f);
}
} // namespace feedback::test
