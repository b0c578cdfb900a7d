// The Mac build's debugger output: DebugStr takes a length-prefixed line.
#include "core/platform/FBL_Platform.h"

#include <cstring>

#include "standins/mac/MacDebugger.h"

void FBL_DebuggerOutput(const char* text, bool endsLine) {
    size_t n = std::strlen(text);
    // The line's own line feed is the debugger's to add.
    if (endsLine && n > 0 && text[n - 1] == '\n') --n;
    if (n > 255) n = 255;
    unsigned char pascal[256];
    pascal[0] = uint8_t(n);
    std::memcpy(pascal + 1, text, n);
    MacDebugStr(pascal);
}
