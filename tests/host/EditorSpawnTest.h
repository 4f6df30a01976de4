// The test of how editors opened in a busy host start their processes (EditorSpawnTest.cpp).
#pragma once

namespace feedback::test
{
// Registers the test, or, in the host process that the test starts, the host's part.
void registerEditorSpawnTests();
} // namespace feedback::test
