// Loading the plug-in as a shared library: dlopen on the Mac build,
// LoadLibraryA on the Windows build (the DLL's export table gives the same
// names, the hook words as exported data).
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/XHost.h"

namespace {

#if defined(_WIN32)

void* FindSymbol(void* handle, const char* name) {
    // Exported data and functions alike come back as addresses.
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void* OpenLibrary(const char* path, std::string* error) {
    HMODULE module = LoadLibraryA(path);
    if (!module) *error = "cannot load the library (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(module);
}

void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

#else

// dlsym gives data and function addresses alike as void*.
void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }

void* OpenLibrary(const char* path, std::string* error) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* message = dlerror();
        *error = message ? message : "cannot load the library";
    }
    return handle;
}

void CloseLibrary(void* handle) { dlclose(handle); }

#endif

template <class T>
bool Resolve(void* handle, const char* name, T* out, std::string* error) {
    void* symbol = FindSymbol(handle, name);
    if (!symbol) {
        *error = std::string("the library has no ") + name;
        return false;
    }
    *out = reinterpret_cast<T>(symbol);
    return true;
}

} // namespace

bool XHostLoadLibrary(const char* path, XHostPlugin* plugin, std::string* error) {
    void* handle = OpenLibrary(path, error);
    if (!handle) return false;
    XHostPlugin p;
    p.handle = handle;
    bool found = Resolve(handle, "getXtable", &p.handshake, error) && FindSymbol(handle, "Ostrovane") &&
                 FindSymbol(handle, "XCabort");
#if defined(_WIN32)
    // The DLL also exports the binary-mode entry and the hook words.
    found = found && Resolve(handle, "Dispatch", &p.dispatch, error) &&
            Resolve(handle, "PrepareSpace_mc", &p.prepareSpaceDefault, error) &&
            Resolve(handle, "pMalloc", &p.mallocHook, error) && Resolve(handle, "pRealloc", &p.reallocHook, error) &&
            Resolve(handle, "PrepareSpace", &p.prepareSpaceHook, error) &&
            Resolve(handle, "pGetVariableEx", &p.getVariableHook, error) &&
            Resolve(handle, "pSetVariableEx", &p.setVariableHook, error);
#endif
    if (found) {
        *plugin = p;
        return true;
    }
    if (error->empty()) *error = "the library has no Ostrovane or XCabort";
    CloseLibrary(handle);
    return false;
}
