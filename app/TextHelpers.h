#pragma once

#include <QString>
#include <string>

namespace lumora {

// File-name and text helpers of the user interface. Standard strings hold
// the local 8-bit encoding.

// The path without its last character when that is '/'.
QString removeTrailingSlash(const QString& path);
// The name without "." + ext when its suffix (after the last '.') equals ext
// ignoring case; otherwise the name.
QString removeFileSuffix(const QString& fileName, const QString& ext);
// The name when its suffix already equals ext ignoring case; otherwise the
// name + "." + ext.
QString withFileSuffix(const QString& fileName, const QString& ext);
QString absolutePathWithoutSuffix(const QString& fileName, const QString& ext);
// With check set, the path only when that folder exists (else ""); without
// check, the path.
QString existingDirOrEmpty(const QString& path, bool check);

QString toQString(const std::string& text);
void assignFromStdString(QString& text, const std::string& bytes);
std::string toStdString(const QString& text);
// The path with native separators, as the engine's file readers take it.
std::string toNativeStdString(const QString& path);

}  // namespace lumora
