// Stand-in for the Mac debugger output (DebugStr).
//
// What the engine relies on:
// - MacDebugStr(message) takes a length-prefixed string (count byte, then up
//   to 255 bytes) and shows it as one line of diagnostics; here the bytes and
//   a newline go to the standard error stream, flushed at once. It never
//   fails and does not stop the process.
#ifndef OSTROVANE_STANDINS_MAC_DEBUGGER_H
#define OSTROVANE_STANDINS_MAC_DEBUGGER_H

void MacDebugStr(const unsigned char* message);

#endif
