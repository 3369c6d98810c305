#include "host/PluginLibrary.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>

#include "engine/foundation/RegularFile.h"

namespace lumora {

namespace {

void* entryPoint(void* handle, const char* name) {
    void* address = dlsym(handle, name);
    if (address == nullptr) {
        throw std::runtime_error(std::string("entry point missing: ") + name);
    }
    return address;
}

template <class Fn>
void bind(Fn& fn, void* handle, const char* name) {
    fn = reinterpret_cast<Fn>(entryPoint(handle, name));
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) {
    // dlopen would wait on a FIFO and read a device: a library named by its
    // path must be a regular file. A name without a slash is the dynamic
    // linker's to search for.
    if (path.find('/') != std::string::npos) {
        const std::string reason = unreadableFileReason(path);
        if (!reason.empty())
            throw std::runtime_error("cannot load the plug-in " + path + ": " + reason);
    }
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* error = dlerror();
        throw std::runtime_error("cannot load " + path + ": " + (error ? error : "unknown error"));
    }
    try {
        bind(startup, handle_, kACFEntryPointNames[0]);
        bind(shutdown, handle_, kACFEntryPointNames[1]);
        bind(registerPlugin, handle_, kACFEntryPointNames[2]);
        bind(registerComponent, handle_, kACFEntryPointNames[3]);
        bind(getClassFactory, handle_, kACFEntryPointNames[4]);
        bind(canUnloadNow, handle_, kACFEntryPointNames[5]);
    } catch (...) {
        unload();
        throw;
    }
}

PluginLibrary::~PluginLibrary() {
    unload();
}

void PluginLibrary::unload() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}

std::string defaultPluginPath() {
    if (const char* path = std::getenv("LUMORA_PLUGIN")) return path;
    return LUMORA_PLUGIN_PATH;
}

}  // namespace lumora
