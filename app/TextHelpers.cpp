#include "app/TextHelpers.h"

#include <QDir>
#include <QFileInfo>

namespace lumora {

namespace {

bool hasSuffix(const QString& fileName, const QString& ext) {
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && fileName.mid(dot + 1).compare(ext, Qt::CaseInsensitive) == 0;
}

}  // namespace

QString removeTrailingSlash(const QString& path) {
    return path.endsWith(QLatin1Char('/')) ? path.left(path.size() - 1) : path;
}

QString removeFileSuffix(const QString& fileName, const QString& ext) {
    return hasSuffix(fileName, ext) ? fileName.left(fileName.size() - ext.size() - 1) : fileName;
}

QString withFileSuffix(const QString& fileName, const QString& ext) {
    return hasSuffix(fileName, ext) ? fileName : fileName + QLatin1Char('.') + ext;
}

QString absolutePathWithoutSuffix(const QString& fileName, const QString& ext) {
    return removeFileSuffix(QFileInfo(fileName).absoluteFilePath(), ext);
}

QString existingDirOrEmpty(const QString& path, bool check) {
    if (!check) return path;
    return QFileInfo(path).isDir() ? path : QString();
}

QString toQString(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), int(text.size()));
}

void assignFromStdString(QString& text, const std::string& bytes) {
    text = toQString(bytes);
}

std::string toStdString(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

std::string toNativeStdString(const QString& path) {
    return toStdString(QDir::toNativeSeparators(path));
}

}  // namespace lumora
