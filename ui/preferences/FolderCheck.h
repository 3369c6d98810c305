#pragma once

#include <QList>
#include <QString>

namespace lumora {

class DirEdit;

// Checks the folders of the enabled fields in list order: an empty field is
// missing (named by its tool tip), a folder that does not exist is created
// with its parents, and a folder that cannot be created, or is not an
// absolute path, has failed. Returns the message that asks for valid
// folders; empty when every folder is fine.
QString checkFolders(const QList<DirEdit*>& edits);

}  // namespace lumora
