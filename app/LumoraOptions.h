#pragma once

#include "app/BaseOptions.h"

namespace lumora {

// The options of this plug-in: the base options plus the editor's
// fit-window-to-frame behaviour.
class LumoraOptions : public BaseOptions {
public:
    void save(QSettings& store) override;
    void load(QSettings& store) override;

    // Always false while autoZoomToFit is set.
    uint8_t fitWindowToFrame = 1;
};

// The process-wide options object; null while no effect object lives.
extern LumoraOptions* lumoraOptions;

}  // namespace lumora
