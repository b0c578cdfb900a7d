// The columns of an Oracle cursor: per-row arrays for the array fetch, and
// a buffer for a long value read piece by piece.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DBColumn {
 public:
  virtual ~DBColumn() {
    if (fOwnsValue != 0) delete[] fValue;
  }
  char fName[256] = {};
  std::uint32_t fPosition = 0;
  std::uint32_t fBufferSize = 0;
  std::uint32_t fLength = 0;
  unsigned char* fValue = nullptr;
  std::uint32_t fHostType = 0;
  std::uint32_t fOwnsValue = 0; // never set by the Oracle driver
};

class DBColumn_ORACLE : public DBColumn {
 public:
  std::uint32_t fNull = 0;
  std::vector<unsigned char> fLongValue;       // a value read piece by piece
  std::vector<std::int16_t> fIndicators;       // per row
  std::vector<std::uint16_t> fCodes;           // column return code per row
  std::vector<std::uint16_t> fLengths;         // returned length per row
  std::vector<unsigned char> fArea;            // fBufferSize bytes per row
  std::uint32_t fExternalType = 5;
  std::string fText;                           // a terminated copy of a value that fills its buffer
};
