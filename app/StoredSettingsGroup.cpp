#include "app/StoredSettingsGroup.h"

#include <QSettings>

#include "app/SettingsCommit.h"
#include "app/SettingsHelpers.h"

namespace lumora {

SettingsValues StoredSettingsGroup::changes() const {
    return changedSettings(valuesInStore_, storedValues());
}

bool StoredSettingsGroup::refresh(QSettings& store) {
    readStoreAfresh(store);
    // The store's texts, not the values they give: what a value means may
    // depend on this machine (processors, devices), what was written does not.
    if (storedTexts(store, storedValues().keys()) == textsInStore_) return false;
    load(store);
    return true;
}

bool StoredSettingsGroup::commitChanges(QSettings& store, const QString& whatIsLost) {
    const SettingsValues changed = changes();
    const bool kept = commitChangedSettings(store, changed, whatIsLost);
    noteCommitted(store, changed, kept);
    return kept;
}

void StoredSettingsGroup::noteCommitted(QSettings& store, const SettingsValues& committed,
                                        bool kept) {
    if (committed.isEmpty()) return;
    // Changes the file did not keep stay changes, to be written with the next.
    if (kept) {
        for (auto it = committed.cbegin(); it != committed.cend(); ++it)
            valuesInStore_.insert(it.key(), it.value());
    }
    textsInStore_ = storedTexts(store, storedValues().keys());
}

void StoredSettingsGroup::load(QSettings& store) {
    loadValues(store);
    valuesInStore_ = storedValues();
    textsInStore_ = storedTexts(store, valuesInStore_.keys());
}

}  // namespace lumora
