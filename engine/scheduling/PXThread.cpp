#include "engine/scheduling/PXThread.h"

#include "engine/spatial/DirectionalLineFilter.h"

namespace lumora {

PXThread::PXThread() : thread_(&PXThread::entry, this) {}

PXThread::~PXThread() = default;  // the platform thread joins or cancels itself

void PXThread::start() {
    thread_.resume();
}

void PXThread::join() {
    thread_.join();
}

void PXThread::entry(void* self) {
    // Engine threads set aside their per-thread scratch before any job, so
    // that no frame after the one that made them allocates.
    prepareDirectionalLineScratch();
    static_cast<PXThread*>(self)->run();
}

}  // namespace lumora
