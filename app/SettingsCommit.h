#pragma once

#include <QString>

#include "app/SettingsValues.h"

class QSettings;

namespace lumora {

// Every settings write of the configuration window ends here: the store is
// written out to its file, and when the values did not reach it the user is
// told which file, the system's reason and what will not be kept. Writes
// beside the store (window geometry) report through `besideWritten`.
// Returns whether everything reached the file.
bool commitSettings(QSettings& store, const QString& whatIsLost, bool besideWritten = true);

// Writes the changed values, and only them, into the store read afresh, so
// that what another process wrote meanwhile under other keys stays; then
// commits as above. Nothing changed and nothing beside failed: the file is
// left untouched.
bool commitChangedSettings(QSettings& store, const SettingsValues& changes,
                           const QString& whatIsLost, bool besideWritten = true);

// Why the values of the store cannot reach its file: another user's link
// (refusedSettingsLink), or the system's reason for the file, its folder or
// the disk; empty when they can and did.
QString settingsWriteProblem(QSettings& store, bool besideWritten = true);

// Why a settings file is not written: it is, or leads through, another
// user's link in a shared folder, which no writer of the system follows
// (refusedLinkReason); empty when it may be written. Every write to a store
// asks first, so that a store never holds a change that its next sync would
// write through such a link.
QString refusedSettingsLink(const QString& fileName);

// Whether values may be set into the store: it is writable and its file
// is not another user's link (refusedSettingsLink). Every write asks here.
bool storeTakesValues(QSettings& store);

// The message commitSettings shows.
QString settingsNotKeptMessage(const QString& fileName, const QString& reason,
                               const QString& whatIsLost);

}  // namespace lumora
