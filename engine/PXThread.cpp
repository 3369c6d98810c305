#include "engine/PXThread.h"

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
    static_cast<PXThread*>(self)->run();
}

}  // namespace lumora
