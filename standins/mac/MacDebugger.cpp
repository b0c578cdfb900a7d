/*
 * Writes a counted string to standard error, taking its length from byte 0.
 */
#include "standins/mac/MacDebugger.h"

#include <cstdio>

void MacDebugStr(const unsigned char* message) {
    if (!message) return;
    std::fwrite(message + 1, 1, message[0], stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}
