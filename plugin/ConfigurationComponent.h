#pragma once

#include <cstdint>

#include "platform/acf/AvxEffect.h"

namespace lumora {

// The "Temporal Radius" of the clip whose configuration window was opened
// last (zero-extended); the benchmark of the preferences starts from it.
extern int64_t clipTemporalRadius;

// The configuration component's doModal: opens the configuration window,
// application-modal, on a new task holding the clip's current frame and the
// profile and filter settings of "PrivateData"; after Apply writes them
// back and nudges "Temporal Threshold" so that the host renders again.
// ACF_E_POINTER for a null context, the host's code of a failing host call,
// ACF_E_UNEXPECTED for any other failure, else ACF_OK (also when the frame
// could not be read and the window stayed closed). The process-wide state
// and the Qt application exist for the call.
ACFRESULT runConfigurationComponent(IAVXEffectContext* context, IAVXFrameContext* frameContext,
                                    IAVXRenderContext* renderContext);

}  // namespace lumora
