#pragma once

#include "app/BaseOptions.h"

namespace lumora {

// The options of this plug-in: the base options plus the editor's
// fit-window-to-frame behaviour.
class LumoraOptions : public BaseOptions {
public:
    SettingsValues storedValues() const override;

    // Always false while autoZoomToFit is set.
    uint8_t fitWindowToFrame = 1;

protected:
    void loadValues(QSettings& store) override;
};

// The process-wide options object; null while no effect object lives.
extern LumoraOptions* lumoraOptions;

// Reads into the process-wide options what another process wrote to the
// user's store since they were read, and makes it live; true when the
// options changed.
bool refreshLiveOptions();

}  // namespace lumora
