// The Windows build's debugger output: the whole formatted text, its line
// feed included, goes to OutputDebugStringA.
#include "core/platform/FBL_Platform.h"

#include <windows.h>

void FBL_DebuggerOutput(const char* text, bool endsLine) {
    (void)endsLine;
    OutputDebugStringA(text);
}
