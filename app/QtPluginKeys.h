#pragma once

#include <set>
#include <string>
#include <vector>

#include "app/QtPlatformList.h"

namespace lumora {

// The plugins of one kind that Qt would find when it makes its
// application: their keys, lower-cased as Qt matches them, and the folders
// searched, in Qt's order. A plugin is known by the metadata Qt reads from
// its file without loading it.
struct QtPluginKeys {
    std::set<std::string> keys;
    std::vector<std::string> folders;
    bool has(const std::string& key) const { return keys.count(key) != 0; }
};

// The platform plugins: the folder QT_QPA_PLATFORM_PLUGIN_PATH names, then
// "platforms" in each of Qt's library folders (QT_PLUGIN_PATH's entries,
// Qt's own plugin folder, the program's folder).
QtPluginKeys installedQtPlatforms(const EnvironmentReader& environment);

// The device integrations eglfs chooses among ("egldeviceintegrations" in
// the same library folders, the platform plugin folder among them).
QtPluginKeys installedEglDeviceIntegrations(const EnvironmentReader& environment);

}  // namespace lumora
