#include "app/LumoraOptions.h"

#include <QSettings>

#include "app/SettingsHelpers.h"
#include "app/SettingsStores.h"

namespace lumora {

LumoraOptions* lumoraOptions = nullptr;

SettingsValues LumoraOptions::storedValues() const {
    SettingsValues values = BaseOptions::storedValues();
    values.insert(QStringLiteral("FitWindowToFrame"), storedFlag(fitWindowToFrame));
    return values;
}

void LumoraOptions::loadValues(QSettings& store) {
    BaseOptions::loadValues(store);
    fitWindowToFrame =
        autoZoomToFit ? 0 : readBoolSetting(store, QStringLiteral("FitWindowToFrame"), true);
}

bool refreshLiveOptions() {
    if (lumoraOptions == nullptr || userSettings == nullptr) return false;
    if (!lumoraOptions->refresh(*userSettings)) return false;
    lumoraOptions->apply();
    return true;
}

}  // namespace lumora
