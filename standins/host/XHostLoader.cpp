// Loading the plug-in as a shared library.
#include <dlfcn.h>

#include "host/XHost.h"

namespace {

template <class T>
bool Resolve(void* handle, const char* name, T* out, std::string* error) {
    void* symbol = dlsym(handle, name);
    if (!symbol) {
        *error = std::string("the library has no ") + name;
        return false;
    }
    // dlsym gives data and function addresses alike as void*.
    *out = reinterpret_cast<T>(symbol);
    return true;
}

} // namespace

bool XHostLoadLibrary(const char* path, XHostPlugin* plugin, std::string* error) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* message = dlerror();
        *error = message ? message : "cannot load the library";
        return false;
    }
    XHostPlugin p;
    p.handle = handle;
    if (Resolve(handle, "getXtable", &p.handshake, error) && Resolve(handle, "Dispatch", &p.dispatch, error) &&
        Resolve(handle, "PrepareSpace_mc", &p.prepareSpaceDefault, error) &&
        Resolve(handle, "pMalloc", &p.mallocHook, error) && Resolve(handle, "pRealloc", &p.reallocHook, error) &&
        Resolve(handle, "PrepareSpace", &p.prepareSpaceHook, error) &&
        Resolve(handle, "pGetVariableEx", &p.getVariableHook, error) &&
        Resolve(handle, "pSetVariableEx", &p.setVariableHook, error) &&
        dlsym(handle, "Ostrovane") && dlsym(handle, "XCabort")) {
        *plugin = p;
        return true;
    }
    if (error->empty()) *error = "the library has no Ostrovane or XCabort";
    dlclose(handle);
    return false;
}
