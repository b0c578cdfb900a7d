// Handlers of the engine commands that set the debug level, report the
// version and set the Mac creator code of new database files.
#ifndef OSTROVANE_API_XCMD_ENGINECOMMANDS_H
#define OSTROVANE_API_XCMD_ENGINECOMMANDS_H

namespace xcmd {

// The engine's version text, the VERSION result in every mode.
inline constexpr const char kEngineVersion[] = "1.9.8b2";

// SETDEBUGLEVEL level: DebugLevel = level (16 bits).
void Ostrovane_SetDebugLevel();
// VERSION: appends "1.9.8b2".
void Ostrovane_Version();
// SETCREATOR code: the first four bytes of the text become the creator code
// of new database files; a missing or shorter text is refused with 310 and
// leaves the code as it was.
void Ostrovane_SetCreator();

} // namespace xcmd

#endif
