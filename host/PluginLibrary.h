#pragma once

#include <string>

#include "platform/acf/AcfEntryPoints.h"

namespace lumora {

// A plug-in library loaded with dlopen and its six entry points.
class PluginLibrary {
public:
    // Throws std::runtime_error when the library or an entry point is
    // missing, or when the path names what is not a regular file (the
    // message names the file and its kind).
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Unloads the library; the entry points must not be called afterwards.
    void unload();
    bool loaded() const { return handle_ != nullptr; }

    ACFStartupFn startup = nullptr;
    ACFShutdownFn shutdown = nullptr;
    ACFRegisterPluginFn registerPlugin = nullptr;
    ACFRegisterComponentFn registerComponent = nullptr;
    ACFGetClassFactoryFn getClassFactory = nullptr;
    ACFCanUnloadNowFn canUnloadNow = nullptr;

private:
    void* handle_ = nullptr;
};

// The library built with this host, unless LUMORA_PLUGIN names another.
std::string defaultPluginPath();

}  // namespace lumora
