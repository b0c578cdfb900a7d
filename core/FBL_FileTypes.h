// The Mac creator code and file types of the files a database is made of.
//
// The creator code is one process-wide setting: four bytes, "OSTR" until the
// SETCREATOR command changes it; every new database file is stamped with the
// code current at its creation. An open may make a database's own creator
// current for its duration (and put the previous one back). The types say
// which role a file plays. Threads: the host's thread only.
#ifndef OSTROVANE_CORE_FBL_FILETYPES_H
#define OSTROVANE_CORE_FBL_FILETYPES_H

#include <cstdint>

namespace fbl {

// Four characters as the big-endian 32-bit code the Mac keeps them in.
constexpr uint32_t FourCharCode(const char (&text)[5]) {
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

constexpr uint32_t kDefaultCreator = FourCharCode("OSTR");
constexpr uint32_t kFileTypeDescription = FourCharCode("Odsc");
constexpr uint32_t kFileTypeData = FourCharCode("Odat");
constexpr uint32_t kFileTypeBLOB = FourCharCode("Oblb");
// Index files and temporary files share one type.
constexpr uint32_t kFileTypeIndex = FourCharCode("Otmp");
constexpr uint32_t kFileTypeTemporary = FourCharCode("Otmp");

} // namespace fbl

// The creator code new files are stamped with.
uint32_t FBL_GetCreatorCode();
// Makes code the creator of files made from now on.
void FBL_SetCreatorCode(uint32_t code);

#endif
