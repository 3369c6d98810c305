#include "tests/app/support/QtTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFont>
#include <cstdlib>

#include "app/SettingsStores.h"
#include "tests/app/support/OffscreenLeakSuppression.h"
#include "tests/support/TestFolder.h"

namespace lumora::testing {

std::filesystem::path testFolder(const char* suite) {
    return testing_support::freshTestFolder(suite);
}

TemporarySettings::TemporarySettings(const char* suite)
    : root_(QString::fromStdString(testFolder(suite).string())), savedHome_(qgetenv("HOME")) {
    QDir(root_).mkpath(QStringLiteral("user"));
    QDir(root_).mkpath(QStringLiteral("machine"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root_ + "/user");
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, root_ + "/machine");
    qputenv("HOME", (root_ + "/home").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root_ + "/home/data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root_ + "/home/config").toLocal8Bit());
}

TemporarySettings::~TemporarySettings() {
    qputenv("HOME", savedHome_);
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CONFIG_HOME");
}

std::unique_ptr<QSettings> TemporarySettings::userStore() const {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       kOrganisationName, kApplicationName);
}

std::unique_ptr<QSettings> TemporarySettings::machineStore() const {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::SystemScope,
                                       kOrganisationName, kApplicationName);
}

void useOffscreenPlatform() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

ScopedApplication::ScopedApplication() {
    useOffscreenPlatform();
    static int argc = 1;
    static char name[] = "lumora_tests";
    static char* argv[] = {name, nullptr};
    application_ = new QApplication(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
}

ScopedApplication::~ScopedApplication() {
    delete application_;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace lumora::testing
