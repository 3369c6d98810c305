#pragma once

#include <QString>

#include "app/StoredSettingsGroup.h"

class QSettings;

namespace lumora {

// The last-used folders of the file dialogs. Opening from a folder and
// saving into it move both folders of a kind together; the window writes
// the folders it changed when it closes.
class CurrentDirs : public StoredSettingsGroup {
public:
    SettingsValues storedValues() const override;

    void setImageOpenDir(const QString& dir) { imageOpenDir_ = dir; }
    void setProfileOpenDir(const QString& dir) { setProfileDirs(dir); }
    void setProfileSaveDir(const QString& dir) { setProfileDirs(dir); }
    void setPresetOpenDir(const QString& dir) { setPresetDirs(dir); }
    void setPresetSaveDir(const QString& dir) { setPresetDirs(dir); }

    // With check set, "" unless the folder exists.
    QString imageOpenDir(bool check) const;
    QString profileOpenDir(bool check) const;
    QString profileSaveDir(bool check) const;
    QString presetOpenDir(bool check) const;
    QString presetSaveDir(bool check) const;

protected:
    void loadValues(QSettings& store) override;

private:
    void setProfileDirs(const QString& dir) { profileOpenDir_ = profileSaveDir_ = dir; }
    void setPresetDirs(const QString& dir) { presetOpenDir_ = presetSaveDir_ = dir; }

    QString imageOpenDir_;
    QString profileOpenDir_;
    QString profileSaveDir_;
    QString presetOpenDir_;
    QString presetSaveDir_;
};

// The process-wide folders; exist between start-up and shutdown.
extern CurrentDirs* currentDirs;

}  // namespace lumora
