// The three exports of the Oracle driver library.
#include "ORA_Exports.h"

#include "drivers/oracle/DBConnection_ORACLE.h"

namespace {
std::uint32_t* gCounter = nullptr;
}

std::uint32_t ORA_NextId() { return gCounter != nullptr ? ++*gCounter : 0; }

extern "C" {
__attribute__((visibility("default"))) DBConnection* newdbconnectionref() {
  auto* c = new DBConnection_ORACLE();
  c->id = ORA_NextId();
  return c;
}

__attribute__((visibility("default"))) void releasedbconnectionref(DBConnection* connection) { delete connection; }

__attribute__((visibility("default"))) void setidcounterref(std::uint32_t* counter) { gCounter = counter; }
}
