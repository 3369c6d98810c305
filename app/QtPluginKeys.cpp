#include "app/QtPluginKeys.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>

namespace lumora {

namespace {

constexpr const char* kPlatformInterface =
    "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3";
constexpr const char* kEglDeviceInterface =
    "org.qt-project.qt.qpa.egl.QEglFSDeviceIntegrationFactoryInterface.5.5";

QString localText(const std::string& text) {
    return QString::fromLocal8Bit(text.c_str(), int(text.size()));
}

void addFolder(const QString& folder, std::vector<std::string>& folders) {
    if (folder.isEmpty()) return;
    const QString canonical = QDir(folder).canonicalPath();
    if (canonical.isEmpty()) return;  // as Qt, only a folder that exists
    const std::string path = canonical.toLocal8Bit().toStdString();
    for (const std::string& known : folders) {
        if (known == path) return;
    }
    folders.push_back(path);
}

// Qt's library folders in its order. The program's folder is the one Qt
// adds as its application starts; the built-in folder is read as Qt reads
// it before a qt.conf beside the program could change it.
std::vector<std::string> libraryFolders(const EnvironmentReader& environment) {
    std::vector<std::string> folders;
    const QString fromEnvironment = localText(valueOf(environment, "QT_PLUGIN_PATH"));
    for (const QString& folder : fromEnvironment.split(QDir::listSeparator(), Qt::SkipEmptyParts))
        addFolder(folder, folders);
    addFolder(QLibraryInfo::location(QLibraryInfo::PluginsPath), folders);
    addFolder(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section('/', 0, -2),
              folders);
    return folders;
}

// The keys of the plugins in `folder` that serve `interface`. The loader
// reads the metadata only: nothing is loaded.
void collectKeys(const std::string& folder, const char* interface, std::set<std::string>& keys) {
    const QDir dir(localText(folder));
    for (const QString& name : dir.entryList(QDir::Files)) {
        const QJsonObject metaData = QPluginLoader(dir.absoluteFilePath(name)).metaData();
        if (metaData.value(QStringLiteral("IID")).toString() != QLatin1String(interface)) continue;
        const QJsonArray found = metaData.value(QStringLiteral("MetaData"))
                                     .toObject()
                                     .value(QStringLiteral("Keys"))
                                     .toArray();
        for (const QJsonValue& key : found) keys.insert(key.toString().toLower().toStdString());
    }
}

QtPluginKeys pluginKeys(const EnvironmentReader& environment, const QString& kind,
                        const char* interface, bool platformFolderItself) {
    QtPluginKeys plugins;
    const QString platformFolder = localText(valueOf(environment, "QT_QPA_PLATFORM_PLUGIN_PATH"));
    // Qt loads platforms straight from that folder first, and puts it
    // before its library folders.
    if (platformFolderItself) addFolder(platformFolder, plugins.folders);
    if (!platformFolder.isEmpty()) addFolder(platformFolder + '/' + kind, plugins.folders);
    for (const std::string& folder : libraryFolders(environment))
        addFolder(localText(folder) + '/' + kind, plugins.folders);
    for (const std::string& folder : plugins.folders) collectKeys(folder, interface, plugins.keys);
    return plugins;
}

}  // namespace

QtPluginKeys installedQtPlatforms(const EnvironmentReader& environment) {
    return pluginKeys(environment, QStringLiteral("platforms"), kPlatformInterface, true);
}

QtPluginKeys installedEglDeviceIntegrations(const EnvironmentReader& environment) {
    return pluginKeys(environment, QStringLiteral("egldeviceintegrations"), kEglDeviceInterface,
                      false);
}

}  // namespace lumora
