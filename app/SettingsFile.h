#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace lumora {

// The one door through which the system opens a settings file: the user's
// and the machine's stores, the binary store beside them, and the user's
// store that lumora-host copies for one run. What stands at the name is
// checked before Qt reads it. Where something other than a regular file
// stands (a FIFO, a device, a socket, a folder, a link to nothing), where
// the file cannot be read, or where it is longer than
// kSettingsFileSizeLimit, the file is passed over: its store reads nothing
// and writes nowhere, so that the run keeps the defaults, and the error log
// says once which file and why. A file that does not exist yet is no
// problem: its store makes it when written.

// Far more than a settings file holds (a few kilobytes), yet little for Qt
// to parse.
constexpr qint64 kSettingsFileSizeLimit = qint64{1} << 20;

// Why the settings file at path is passed over ("it is a FIFO, not a
// regular file", "it is a link to T, which does not exist", the system's
// reason, or its length); empty when it can be read or does not exist yet.
QString settingsFileProblem(const QString& path);

// A store on the file at path, or, when settingsFileProblem names a
// problem, one that stands in for it after the warning.
std::unique_ptr<QSettings> openSettingsFile(const QString& path,
                                            QSettings::Format format = QSettings::NativeFormat);

// The file a store was opened for: its own, or the one passed over.
QString settingsFileName(const QSettings& store);
// Why the store's file was passed over; empty when it was not.
QString passedOverReason(const QSettings& store);

}  // namespace lumora
