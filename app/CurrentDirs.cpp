/*
 * Loads the last-used folders of the image, profile and preset dialogs, hands them out and lists
 * them for storing. loadValues takes its fallbacks from applicationPaths, so the folders there
 * must be found first. storedValues uses the same five keys, and the two must stay in step, or a
 * folder would be written under a key that no load reads.
 */
#include "app/CurrentDirs.h"

#include <QSettings>

#include "app/ApplicationPaths.h"
#include "app/SettingsHelpers.h"
#include "app/TextHelpers.h"

namespace lumora {

namespace {

const QString kImageOpenKey = QStringLiteral("CurImageOpenDir");
const QString kProfileOpenKey = QStringLiteral("CurProfileOpenDir");
const QString kProfileSaveKey = QStringLiteral("CurProfileSaveDir");
const QString kPresetOpenKey = QStringLiteral("CurPresetOpenDir");
const QString kPresetSaveKey = QStringLiteral("CurPresetSaveDir");

}  // namespace

CurrentDirs* currentDirs = nullptr;

void CurrentDirs::loadValues(QSettings& store) {
    // Working on a copy lets an empty object stand in when there are no paths; the fallbacks are
    // then empty strings.
    const ApplicationPaths paths =
        applicationPaths != nullptr ? *applicationPaths : ApplicationPaths();
    imageOpenDir_ = readPathSetting(store, kImageOpenKey, paths.documentsDir);
    profileOpenDir_ = readPathSetting(store, kProfileOpenKey, paths.defaultProfileDir);
    profileSaveDir_ = readPathSetting(store, kProfileSaveKey, paths.defaultProfileDir);
    presetOpenDir_ = readPathSetting(store, kPresetOpenKey, paths.defaultPresetDir);
    presetSaveDir_ = readPathSetting(store, kPresetSaveKey, paths.defaultPresetDir);
}

SettingsValues CurrentDirs::storedValues() const {
    return {
        {kImageOpenKey, storedPath(imageOpenDir_)},
        {kProfileOpenKey, storedPath(profileOpenDir_)},
        {kProfileSaveKey, storedPath(profileSaveDir_)},
        {kPresetOpenKey, storedPath(presetOpenDir_)},
        {kPresetSaveKey, storedPath(presetSaveDir_)},
    };
}

// The folder is looked at on each checked call and the member stays unchanged, so a folder that
// vanishes and comes back is offered again.
QString CurrentDirs::imageOpenDir(bool check) const {
    return existingDirOrEmpty(imageOpenDir_, check);
}

QString CurrentDirs::profileOpenDir(bool check) const {
    return existingDirOrEmpty(profileOpenDir_, check);
}

QString CurrentDirs::profileSaveDir(bool check) const {
    return existingDirOrEmpty(profileSaveDir_, check);
}

QString CurrentDirs::presetOpenDir(bool check) const {
    return existingDirOrEmpty(presetOpenDir_, check);
}

QString CurrentDirs::presetSaveDir(bool check) const {
    return existingDirOrEmpty(presetSaveDir_, check);
}

}  // namespace lumora
