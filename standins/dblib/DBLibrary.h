// A stand-in of the host's database library: it loads a driver library,
// hands it the host's id counter and drives its connections and cursors
// through the driver interface, as the host does.
#pragma once

#include <cstdint>
#include <string>

#include "api/DB_Driver.h"

class DBLibrary {
 public:
  DBLibrary() = default;
  DBLibrary(const DBLibrary&) = delete;
  DBLibrary& operator=(const DBLibrary&) = delete;
  ~DBLibrary(); // unloads the driver; release every connection first

  // Loads the driver library at `path`, finds its three exports and hands
  // it the counter. False with Error() telling why.
  bool Load(const std::string& path);
  const std::string& Error() const { return fError; }

  DBConnection* NewConnection();
  void ReleaseConnection(DBConnection* connection);
  std::uint32_t Counter() const { return fCounter; }

 private:
  void* fHandle = nullptr;
  DBNewConnectionFn fNew = nullptr;
  DBReleaseConnectionFn fRelease = nullptr;
  DBSetIdCounterFn fSetCounter = nullptr;
  std::uint32_t fCounter = 0;
  std::string fError;
};
