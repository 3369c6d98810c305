/*
 * Tells from the worker's current function whether the profile is being made; a missing task or
 * worker, or another function, gives false.
 */
#include "ui/editor/ProfileWorkState.h"

#include "app/PXTask.h"

namespace lumora {

bool profileWorkerRunning(const PXTask* task) {
    if (task == nullptr || task->worker == nullptr) return false;
    switch (task->currentFunction()) {
        case LEThread::FineTune:
        case LEThread::BuildProfile:
        case LEThread::AutoFineTune:
        case LEThread::BuildProfileAndPrepare:
            return true;
        default:
            return false;
    }
}

}  // namespace lumora
