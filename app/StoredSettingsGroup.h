#pragma once

#include <QString>

#include "app/SettingsValues.h"

class QSettings;

namespace lumora {

// A group of settings held in memory and written back key by key. What the
// group holds that differs from the store's values as this process last
// read or wrote them are its changes, and only they are ever written, so
// that a value another process wrote meanwhile stays unless this process
// changed it too.
class StoredSettingsGroup {
public:
    virtual ~StoredSettingsGroup() = default;

    // Reads every value; a damaged one gives its default.
    void load(QSettings& store);
    // Every key with its value in the stored form.
    virtual SettingsValues storedValues() const = 0;

    // The keys whose values this process changed, with their new values.
    SettingsValues changes() const;
    // Reads the store afresh; when another process changed a value of the
    // group since, reads the group in again. True when it did.
    bool refresh(QSettings& store);
    // Writes the changes alone into the store read afresh and checks them
    // on its file (commitSettings); true when they reached it.
    bool commitChanges(QSettings& store, const QString& whatIsLost);
    // After changes of the group went out in a wider commit: `kept` tells
    // whether they reached the file.
    void noteCommitted(QSettings& store, const SettingsValues& committed, bool kept);

protected:
    virtual void loadValues(QSettings& store) = 0;

private:
    SettingsValues valuesInStore_;
    SettingsValues textsInStore_;
};

}  // namespace lumora
