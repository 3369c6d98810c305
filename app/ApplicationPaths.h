#pragma once

#include <QString>
#include <cstdint>

namespace lumora {

// Folders and counts found at start-up; one process-wide object between
// start-up and shutdown.
struct ApplicationPaths {
    int32_t processorCount = 1;  // logical processors, clamped to 1..32
    QString initDir;             // installation folder
    QString recentDir;           // canonical <application data>/Recent
    QString documentsDir;        // the user's documents folder ('/' separators)
    QString defaultProfileDir;   // documentsDir + "/Lumora AVX/Profiles"
    QString defaultPresetDir;    // documentsDir + "/Lumora AVX/Presets"
    int32_t startCount = 0;      // start-ups counted under "StartCount"
};

extern ApplicationPaths* applicationPaths;

// The logical processor count as the engine may use it: 1..32.
int32_t clampedProcessorCount(int64_t logicalProcessors);

}  // namespace lumora
