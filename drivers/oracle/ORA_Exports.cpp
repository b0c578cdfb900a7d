// The three exports of the Oracle driver library.
#include "ORA_Exports.h"

#include "drivers/oracle/DBConnection_ORACLE.h"

namespace {
// The host owns the counter, so it must outlive its use here.
std::uint32_t* gCounter = nullptr;
}

std::uint32_t ORA_NextId() { return gCounter != nullptr ? ++*gCounter : 0; }

// The library's only exports.
#ifdef _WIN32
#define ORA_EXPORT __declspec(dllexport)
#else
#define ORA_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
ORA_EXPORT DBConnection* newdbconnectionref() {
  auto* c = new DBConnection_ORACLE();
  // A connection made before setidcounterref gets id 0; with the counter at 7 it gets 8.
  c->id = ORA_NextId();
  return c;
}

ORA_EXPORT void releasedbconnectionref(DBConnection* connection) { delete connection; }

ORA_EXPORT void setidcounterref(std::uint32_t* counter) { gCounter = counter; }
}
