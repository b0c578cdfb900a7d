/*
 * Wraps the system's loader calls in small helpers, so that the class has one code path on both
 * platforms. Load sets the handle and the entry points together at its end, so a failed Load
 * leaves them as they were. The connection calls test their pointer first: before a successful
 * Load they return null or do nothing.
 */
#include "standins/dblib/DBLibrary.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {
void* Open(const std::string& path) {
#ifdef _WIN32
  return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}
void* Symbol(void* handle, const char* name) {
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
  return dlsym(handle, name);
#endif
}
void Unload(void* handle) {
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(handle));
#else
  dlclose(handle);
#endif
}
template <typename F>
F As(void* p) {
  F f;
  static_assert(sizeof f == sizeof p);
  // Copies the pointer's bytes, because static_cast does not turn an object pointer into a
  // function pointer.
  __builtin_memcpy(&f, &p, sizeof f);
  return f;
}
}  // namespace

DBLibrary::~DBLibrary() {
  if (fHandle != nullptr) Unload(fHandle);
}

bool DBLibrary::Load(const std::string& path) {
  if (fHandle != nullptr) {
    fError = "a driver library is loaded already";
    return false;
  }
  void* h = Open(path);
  if (h == nullptr) {
#ifdef _WIN32
    fError = "cannot load " + path;
#else
    const char* why = dlerror();
    fError = "cannot load " + path + ": " + (why != nullptr ? why : "");
#endif
    return false;
  }
  auto n = As<DBNewConnectionFn>(Symbol(h, "newdbconnectionref"));
  auto r = As<DBReleaseConnectionFn>(Symbol(h, "releasedbconnectionref"));
  auto s = As<DBSetIdCounterFn>(Symbol(h, "setidcounterref"));
  if (n == nullptr || r == nullptr || s == nullptr) {
    fError = path + " is not a driver library: an export is missing";
    // fHandle is not set yet, so the destructor would not unload this library.
    Unload(h);
    return false;
  }
  fHandle = h, fNew = n, fRelease = r, fSetCounter = s;
  // The driver gets a member's address, so this object must outlive the driver's use of it.
  fSetCounter(&fCounter);
  return true;
}

DBConnection* DBLibrary::NewConnection() { return fNew != nullptr ? fNew() : nullptr; }

void DBLibrary::ReleaseConnection(DBConnection* connection) {
  if (fRelease != nullptr) fRelease(connection);
}
