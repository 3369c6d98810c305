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

// Why the values of the store cannot reach its file: its file, or the
// binary store beside it, may not be written (refusedSettingsFile; a
// reason about the binary store names it), or the system's reason for the
// file, its folder or the disk; empty when they can and did.
QString settingsWriteProblem(QSettings& store, bool besideWritten = true);

// Why a settings file is not written, nor read again by its store. Qt
// writes a store by writing a new file beside the one its name leads to
// and renaming it over that one, and locks it first with a file of its own
// beside the name, which it reads when one is there. So the file is
// refused when it is, or leads through, another user's link in a shared
// folder, which no writer of the system follows (refusedLinkReason); when
// something other than a regular file stands at its name or where its
// links lead (a FIFO, a device, a socket, a folder), which the rename
// would replace wherever it is, or it is a link that leads nowhere
// (unreplaceableFileReason); and when its lock file is anything but a
// regular file, a FIFO there holding the write for ever. Empty when it may
// be written: a regular file, or nothing there yet.
QString refusedSettingsFile(const QString& fileName);

// Whether values may be set into the store: it was not passed over, its
// file is not refused (refusedSettingsFile, asked before Qt opens the file
// to see whether it may write it) and it is writable. Every write asks
// here, so that a store never holds a change that a later sync would
// write where it is refused.
bool storeTakesValues(QSettings& store);

// Every sync of a store goes through here: the store reads its file again
// and writes what it holds that the file does not, unless the store was
// passed over or its file is refused (refusedSettingsFile); that reason,
// or empty when it synced. A sync Qt would make on its own later, from
// the event loop, is dropped: it would not ask.
QString syncSettingsStore(QSettings& store);

// The message commitSettings shows.
QString settingsNotKeptMessage(const QString& fileName, const QString& reason,
                               const QString& whatIsLost);

}  // namespace lumora
