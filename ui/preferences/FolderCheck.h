#pragma once

#include <QList>
#include <QString>

namespace lumora {

class DirEdit;

// Checks the folders of the enabled fields in list order: an empty field is
// missing (named by its tool tip); a leading "~" is the home folder and the
// field is given the full path; a relative path or a path that names a file
// is refused, saying so; a folder that does not exist is created with its
// parents, and one that cannot be created has failed, with the system's
// reason. Returns the message that asks for valid folders; empty when every
// folder is fine.
QString checkFolders(const QList<DirEdit*>& edits);

}  // namespace lumora
