#include "engine/scheduling/FilterJobThread.h"

#include <atomic>
#include <exception>
#include <new>

#include "engine/FilterRecords.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/ProcessorDetection.h"
#include "engine/scheduling/GpuWorkCounters.h"
#include "engine/scheduling/TileTree.h"
#include "engine/scheduling/UnexpectedExceptionLog.h"
#include "engine/scheduling/WorkerPool.h"
#include "gpu/GPUError.h"
#include "gpu/GpuDeviceManager.h"
#include "gpu/PerformanceSettings.h"

namespace lumora {

namespace {

enum class GpuOutcome {
    noSlot,    // no GPU slot: the CPU stage does all the work
    finished,  // the GPU stage ran out of work
    fellBack,  // the GPU failed; the CPU stage goes on with the tree
    gpuErrorFellBack,
    failed,  // aborted or broken: the participant fails
};

GpuOutcome runGpuStageOnSlot(FilterJob& job, GrowingMemoryStack* stack,
                             GrowingMemoryStack* slotStack) {
    try {
        job.runGpuStage(stack, slotStack);
        return GpuOutcome::finished;
    } catch (ProcessingError error) {
        return error == peAborted ? GpuOutcome::failed : GpuOutcome::fellBack;
    } catch (const GPUError&) {
        // The device may be short of memory: give back what the slot caches.
        if (slotStack != nullptr) slotStack->releaseCachedBlocks();
        return GpuOutcome::gpuErrorFellBack;
    } catch (...) {
        // Anything else (host memory for staging, say) fails the GPU
        // participant only: its work goes back to the CPU threads.
        logUnexpectedException("runGpuStageOnSlot");
        if (slotStack != nullptr) slotStack->releaseCachedBlocks();
        return GpuOutcome::gpuErrorFellBack;
    }
}

GpuOutcome attemptGpuStage(FilterJob& job, GrowingMemoryStack* stack) {
    GrowingMemoryStack* slotStack = nullptr;
    int32_t apiKind = 0;
    GpuStageScope scope(job.kind());
    GpuOutcome outcome = GpuOutcome::noSlot;
    try {
        if (!gpuDeviceManager->acquireSlot(&slotStack, &apiKind, 0, false)) return outcome;
    } catch (const GPUError&) {
        // The slot's context could not be made or made current (reported, and
        // the slot is free again): the participant goes on on the CPU.
        logError("Continuing processing using CPU only...");
        job.recordGpuFailure();
        return GpuOutcome::gpuErrorFellBack;
    }
    outcome = runGpuStageOnSlot(job, stack, slotStack);
    if (outcome == GpuOutcome::gpuErrorFellBack) {
        // A failed context may stay broken: parked, it would fail the next
        // participant that takes the slot, and log again.
        gpuDeviceManager->releaseSlotDestroyingContext(true);
    } else {
        gpuDeviceManager->releaseSlot(true);
    }
    if (outcome == GpuOutcome::gpuErrorFellBack)
        logError("Continuing processing using CPU only...");
    if (outcome == GpuOutcome::fellBack || outcome == GpuOutcome::gpuErrorFellBack) {
        job.recordGpuFailure();
    }
    return outcome;
}

bool runCpuStageGuarded(FilterJob& job, GrowingMemoryStack* stack) {
    try {
        return job.runCpuStage(stack);
    } catch (ProcessingError) {
        return false;  // an abort, or a broken stage: either way the tiles are not all done
    } catch (const GPUError&) {
        return false;
    } catch (...) {
        logUnexpectedException("runParticipant");
        return false;
    }
}

bool runParticipantUnguarded(FilterJob& job, GrowingMemoryStack* stack) {
    if (job.hasGpuStage() && gpuDeviceManager != nullptr) {
        const GpuOutcome outcome = attemptGpuStage(job, stack);
        if (outcome == GpuOutcome::finished) return true;
        if (outcome == GpuOutcome::failed) return false;
    }
    return runCpuStageGuarded(job, stack);
}

FilterJobThread* makeWorker(FilterJob& job, GrowingMemoryStack* stack) {
    try {
        return new FilterJobThread(&job, stack);
    } catch (...) {
        return nullptr;
    }
}

int64_t clampThreadCount(int64_t threadCount) {
    if (threadCount < 1) return 1;
    return threadCount > kMaxPassThreads ? kMaxPassThreads : threadCount;
}

}  // namespace

void FilterJob::runGpuStage(GrowingMemoryStack* /*stack*/, GrowingMemoryStack* /*slotStack*/) {
    // A job without a GPU twin: the participant goes on on the CPU.
    throw GPUError(GPUError::kNoDevice, false, gekNotSupported);
}

bool runParticipant(FilterJob& job, GrowingMemoryStack* stack) {
    try {
        return runParticipantUnguarded(job, stack);
    } catch (...) {
        // Only the device manager is left to throw here.
        logUnexpectedException("runParticipant");
        return false;
    }
}

void FilterJobThread::run() {
    success_ = job_ != nullptr && runParticipant(*job_, stack_) ? 1 : 0;
}

int64_t passGpuSlotCount() {
    const PerformanceSettings& live = livePerformanceSettings;
    return int64_t(live.enabledDeviceCount) * int64_t(live.contextsPerDevice);
}

int64_t passThreadCount() {
    int64_t n = clampThreadCount(cpuThreadCount);
    const PerformanceSettings& live = livePerformanceSettings;
    if (live.enabledDeviceCount > 0 && live.gpuOnly != 0) {
        const int64_t slots = passGpuSlotCount();
        if (slots < n) n = clampThreadCount(slots);
    }
    return n;
}

bool runFilterPass(FilterJob& job, TileTree* tree, int64_t threadCount, int64_t gpuSlotCount,
                   GrowingMemoryStack* stacks, FilterJobThread** jobThreads) {
    const int64_t n = clampThreadCount(threadCount);
    FilterJobThread* localSlots[kMaxPassThreads - 1] = {};
    FilterJobThread** slots = jobThreads != nullptr ? jobThreads : localSlots;
    if (tree != nullptr) tree->beginPass(gpuSlotCount, n);

    bool result = true;
    int64_t workers = 0;
    for (int64_t k = 1; k < n; ++k) {
        FilterJobThread* worker = makeWorker(job, &stacks[k]);
        if (worker == nullptr) {
            result = false;  // the others still finish the tiles; the pass reports the loss
            break;
        }
        slots[workers++] = worker;
        worker->start();
    }

    const bool ownSuccess = runParticipant(job, &stacks[0]);
    result = result && ownSuccess;

    for (int64_t k = 0; k < workers; ++k) {
        slots[k]->join();
        result = result && slots[k]->succeeded();
        delete slots[k];
        slots[k] = nullptr;
    }
    return result;
}

bool runFilterPass(FilterJob& job, TileTree* tree, int64_t threadCount, int64_t gpuSlotCount,
                   GrowingMemoryStack* stacks, WorkerPool& pool) {
    const int64_t n = clampThreadCount(threadCount);
    if (tree != nullptr) tree->beginPass(gpuSlotCount, n);
    int64_t bases[kMaxPassThreads];
    for (int64_t k = 0; k < n; ++k) {
        bases[k] = stacks[k].heldBlocks(GrowingMemoryStack::kHostPool);
        stacks[k].resetPeakHostBlocks();
    }
    std::atomic<bool> allSucceeded{true};
    auto participate = [&](int64_t participant) {
        if (!runParticipant(job, &stacks[participant])) allSucceeded.store(false);
    };
    const bool ran = pool.run(n, participate);
    // The tiles fall to the threads differently every pass: each stack gets
    // what the largest share needed, so that later passes allocate nothing.
    try {
        shareStackGrowth(stacks, bases, n);
    } catch (...) {
        // Out of memory now only means the next pass grows its stacks itself.
    }
    return ran && allSucceeded.load();
}

}  // namespace lumora
