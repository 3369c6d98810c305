#include "app/LumoraOptions.h"

#include <QSettings>

#include "app/SettingsHelpers.h"

namespace lumora {

LumoraOptions* lumoraOptions = nullptr;

void LumoraOptions::save(QSettings& store) {
    BaseOptions::save(store);
    writeBoolSetting(store, QStringLiteral("FitWindowToFrame"), fitWindowToFrame != 0);
}

void LumoraOptions::load(QSettings& store) {
    BaseOptions::load(store);
    fitWindowToFrame =
        autoZoomToFit ? 0 : readBoolSetting(store, QStringLiteral("FitWindowToFrame"), true);
}

}  // namespace lumora
