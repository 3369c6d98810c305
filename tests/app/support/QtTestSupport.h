#pragma once

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QString>
#include <filesystem>
#include <memory>

namespace lumora::testing {

// A fresh folder for the running test below the test temp folder.
std::filesystem::path testFolder(const char* suite);

// Points both settings scopes, the user's data, configuration and documents
// folders at a fresh temporary folder for the lifetime of the object, so
// that no test touches the real ones.
class TemporarySettings {
public:
    explicit TemporarySettings(const char* suite);
    ~TemporarySettings();

    QString root() const { return root_; }
    // Stores of each scope as the start-up opens them.
    std::unique_ptr<QSettings> userStore() const;
    std::unique_ptr<QSettings> machineStore() const;

private:
    QString root_;
    QByteArray savedHome_;
};

// A QApplication for the lifetime of the object (offscreen platform), with
// a fixed font so that sizes do not depend on the machine.
class ScopedApplication {
public:
    ScopedApplication();
    ~ScopedApplication();
    QApplication* get() const { return application_; }

private:
    QApplication* application_;
};

// Selects the offscreen platform unless the caller chose another.
void useOffscreenPlatform();

void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

}  // namespace lumora::testing
