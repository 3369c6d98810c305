#pragma once

#include <QString>

namespace lumora {

// Copies the "*.lfp" files below initDir + "/Presets/" into presetDir,
// keeping their sub-folders. Files whose name already exists in the target
// are kept as the user has them. An empty initDir copies nothing.
void copyFactoryPresets(const QString& initDir, const QString& presetDir);

}  // namespace lumora
