#include "engine/scheduling/FilterJobThread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/FakeGpu.h"
#include "engine/FatalBoxRecorder.h"
#include "engine/FilterRecords.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/ProcessorDetection.h"
#include "engine/scheduling/GpuWorkCounters.h"
#include "engine/scheduling/TileTree.h"
#include "gpu/GPUError.h"
#include "gpu/GpuDeviceManager.h"
#include "gpu/PerformanceSettings.h"
#include "platform/ErrorConsole.h"

namespace lumora {
namespace {

enum class Fault {
    none,
    returnFalse,
    badAlloc,
    stackOverflow,
    otherProcessingError,
    gpuErrorOnCpu,
    foreignException,
};

// A stage that counts how often each leaf is processed. It polls the abort
// flag before every tile as the engine's stages do; one participant
// (recognised by its stack) can be made to fail in a chosen way.
class CountingJob : public FilterJob {
public:
    CountingJob(TileTree& tree, GrowingMemoryStack* faultyStack = nullptr,
                Fault fault = Fault::none)
        : FilterJob(jkSpatial),
          tree_(tree),
          hits_(size_t(tree.leafLevel().count)),
          faultyStack_(faultyStack),
          fault_(fault) {}

    bool runCpuStage(GrowingMemoryStack* stack) override {
        if (stack == faultyStack_ && fault_ != Fault::none) return fail(stack);
        while (true) {
            if (abort.load()) throw peAborted;
            TileNode* leaf = tree_.takeTile(0);
            if (leaf == nullptr) return true;
            if (abort.load()) ++takenAfterAbort;
            ++hits_[size_t(leaf - tree_.leafLevel().first)];
            if (++processed == abortAfter) abort.store(true);
        }
    }

    // Leaves processed exactly once, and leaves processed more than once.
    int64_t leavesDoneOnce() const {
        return countHits([](int h) { return h == 1; });
    }
    int64_t leavesDoneTwice() const {
        return countHits([](int h) { return h > 1; });
    }

    std::atomic<bool> abort{false};
    std::atomic<int64_t> processed{0};
    std::atomic<int64_t> takenAfterAbort{0};
    int64_t abortAfter = -1;

protected:
    TileTree& tree_;

private:
    bool fail(GrowingMemoryStack* stack) {
        switch (fault_) {
            case Fault::returnFalse:
                return false;
            case Fault::badAlloc:
                throw std::bad_alloc();
            case Fault::stackOverflow:
                // A runaway push: the stack reports the overflow and throws.
                for (int i = 0; i <= GrowingMemoryStack::kSlotCount; ++i) stack->pushBlock(32, 0);
                return true;
            case Fault::otherProcessingError:
                throw ProcessingError(5);
            case Fault::gpuErrorOnCpu:
                throw GPUError(0, false, gekNativeError);
            case Fault::foreignException:
                throw 42;
            case Fault::none:
                break;
        }
        return true;
    }

    template <typename Predicate>
    int64_t countHits(Predicate predicate) const {
        int64_t count = 0;
        for (const std::atomic<int>& h : hits_) count += predicate(h.load()) ? 1 : 0;
        return count;
    }

    std::vector<std::atomic<int>> hits_;
    GrowingMemoryStack* faultyStack_;
    Fault fault_;
};

class FilterJobThreadTest : public ::testing::Test {
protected:
    void SetUp() override { tree_.configure(960, 540, 96, 96, 16, 0, 0, 960, 540, false); }
    void TearDown() override {
        // Stacks left unbalanced by a failing stage are emptied before they go.
        for (int k = 0; k < kMaxPassThreads; ++k) {
            while (stacks_[k].frameDepth() > 0) stacks_[k].pop();
        }
    }

    bool runPass(FilterJob& job, int64_t threads) {
        const bool result = runFilterPass(job, &tree_, threads, 0, stacks_.get(), slots_);
        for (FilterJobThread* slot : slots_) EXPECT_EQ(slot, nullptr);
        return result;
    }

    DynamicTileTree tree_;
    std::unique_ptr<GrowingMemoryStack[]> stacks_{new GrowingMemoryStack[kMaxPassThreads]};
    FilterJobThread* slots_[kMaxPassThreads - 1] = {};
};

TEST_F(FilterJobThreadTest, EveryTileIsProcessedOnceWhateverTheThreadCount) {
    // 0 and 40 are clamped to 1 and 32.
    for (int64_t threads : {0, 1, 2, 3, 8, 32, 40}) {
        CountingJob job(tree_);
        EXPECT_TRUE(runPass(job, threads)) << threads;
        EXPECT_EQ(job.leavesDoneOnce(), tree_.leafLevel().count) << threads;
    }
}

TEST_F(FilterJobThreadTest, PassSucceedsOnlyWhenEveryParticipantDoes) {
    for (int faulty : {0, 1, 3}) {
        CountingJob job(tree_, &stacks_[faulty], Fault::returnFalse);
        EXPECT_FALSE(runPass(job, 4)) << faulty;
        // The others still finish the frame.
        EXPECT_EQ(job.leavesDoneOnce(), tree_.leafLevel().count) << faulty;
    }
}

TEST_F(FilterJobThreadTest, AbortPolledBeforeEveryTileEndsThePassPromptly) {
    for (int64_t threads : {1, 4, 8}) {
        CountingJob job(tree_);
        job.abortAfter = 3;
        EXPECT_FALSE(runPass(job, threads)) << threads;
        // Only tiles whose poll came just before the abort may still be taken.
        EXPECT_LT(job.takenAfterAbort.load(), threads) << threads;
        EXPECT_LT(job.processed.load(), 3 + threads) << threads;
        EXPECT_EQ(job.leavesDoneTwice(), 0);
    }
}

// Faults no stage is meant to throw must neither end the process nor pass
// for success: the pass reports a failure as after an abort.
TEST_F(FilterJobThreadTest, UnexpectedExceptionsFailThePassWithoutEndingTheProcess) {
    FatalBoxRecorder boxes;
    GrowingMemoryStack::resetBalanceReportForTesting();
    const Fault faults[] = {Fault::badAlloc, Fault::stackOverflow, Fault::otherProcessingError,
                            Fault::gpuErrorOnCpu, Fault::foreignException};
    for (Fault fault : faults) {
        for (int faulty : {0, 2}) {  // the calling thread and a worker
            CountingJob job(tree_, &stacks_[faulty], fault);
            EXPECT_FALSE(runPass(job, 3)) << int(fault) << " in " << faulty;
        }
    }
    EXPECT_FALSE(boxes.boxes().empty());  // the overflow was reported
}

TEST_F(FilterJobThreadTest, WorkersHoldTheEngineSlotsDuringThePass) {
    class SlotWatcher : public FilterJob {
    public:
        SlotWatcher(FilterJobThread** slots, GrowingMemoryStack* callerStack)
            : FilterJob(jkSpatial), slots_(slots), callerStack_(callerStack) {}
        bool runCpuStage(GrowingMemoryStack* stack) override {
            if (stack != callerStack_) return true;
            for (int k = 0; k < 3; ++k) {
                if (slots_[k] == nullptr) return false;
            }
            return slots_[3] == nullptr;
        }

    private:
        FilterJobThread** slots_;
        GrowingMemoryStack* callerStack_;
    };
    SlotWatcher job(slots_, &stacks_[0]);
    EXPECT_TRUE(runPass(job, 4));
}

TEST(PassThreadCountTest, FollowsCpuThreadsUnlessOnlyGpusAreUsed) {
    struct Case {
        int64_t cpuThreads;
        uint8_t enabledDevices;
        uint64_t contexts;
        uint8_t gpuOnly;
        int64_t slots, threads;
    };
    const Case cases[] = {
        {8, 0, 1, 1, 0, 8}, {8, 2, 2, 0, 4, 8},   {8, 2, 2, 1, 4, 4},
        {2, 2, 2, 1, 4, 2}, {40, 0, 1, 0, 0, 32},
    };
    const PerformanceSettings savedSettings = livePerformanceSettings;
    const int64_t savedThreads = cpuThreadCount;
    for (const Case& c : cases) {
        cpuThreadCount = c.cpuThreads;
        livePerformanceSettings.enabledDeviceCount = c.enabledDevices;
        livePerformanceSettings.contextsPerDevice = c.contexts;
        livePerformanceSettings.gpuOnly = c.gpuOnly;
        EXPECT_EQ(passGpuSlotCount(), c.slots);
        EXPECT_EQ(passThreadCount(), c.threads);
    }
    livePerformanceSettings = savedSettings;
    cpuThreadCount = savedThreads;
}

// ---- The GPU branch, against a stand-in device manager ----

// Hands every thread a slot with a stack of its own; counts acquisitions and
// releases.
class SlotManager : public FakeGpuDeviceManager {
public:
    SlotManager() : FakeGpuDeviceManager(0, nullptr) {}
    bool acquireSlot(GrowingMemoryStack** stack, int32_t* apiKind, int64_t, bool silent) override {
        ++acquired;
        // A context that cannot be made: the slot is free again at once.
        if (contextFails && !silent) throw GPUError(0, true, gekNativeError, -5);
        if (contextFails) return false;
        static thread_local GrowingMemoryStack slotStack;
        *stack = &slotStack;
        *apiKind = 0;
        return true;
    }
    void releaseSlot(bool) override { ++released; }
    void releaseSlotDestroyingContext(bool) override {
        ++released;
        ++destroyed;
    }

    bool contextFails = false;
    std::atomic<int> acquired{0};
    std::atomic<int> released{0};
    std::atomic<int> destroyed{0};  // releases that destroyed the context
};

// A GPU stage that takes one group and then either ends or fails in the
// chosen way after returning its group, as the GPU stages do.
class GpuJob : public CountingJob {
public:
    enum class GpuFault { none, gpuError, aborted, otherProcessingError, badAlloc };

    GpuJob(TileTree& tree, GpuFault fault) : CountingJob(tree), fault_(fault) {}

    bool hasGpuStage() const override { return true; }
    void runGpuStage(GrowingMemoryStack*, GrowingMemoryStack*) override {
        TileNode* group = tree_.takeTile(1 << 20);
        if (fault_ == GpuFault::none) return;  // one group, the rest for the others
        if (group != nullptr) tree_.returnTile(group);
        switch (fault_) {
            case GpuFault::gpuError:
                throw GPUError(0, false, gekNativeError);
            case GpuFault::aborted:
                throw peAborted;
            case GpuFault::otherProcessingError:
                throw ProcessingError(7);
            case GpuFault::badAlloc:
                throw std::bad_alloc();
            case GpuFault::none:
                break;
        }
    }
    void recordGpuFailure() override { gpuFailures.fetch_add(1); }

    std::atomic<int> gpuFailures{0};

private:
    GpuFault fault_;
};

class GpuParticipantTest : public FilterJobThreadTest {
protected:
    void SetUp() override {
        FilterJobThreadTest::SetUp();
        log_ = memfd_create("log", 0);
        ASSERT_GE(log_, 0);
        ASSERT_EQ(fcntl(log_, F_SETFL, O_APPEND), 0);
        previousLog_ = setErrorConsoleDescriptor(log_);
        resetErrorConsole();
    }
    void TearDown() override {
        setErrorConsoleDescriptor(previousLog_);
        close(log_);
        FilterJobThreadTest::TearDown();
    }

    int64_t logCount(const std::string& line) const {
        std::string text(size_t(lseek(log_, 0, SEEK_END)), '\0');
        EXPECT_EQ(pread(log_, text.data(), text.size(), 0), ssize_t(text.size()));
        int64_t count = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            ++count;
        }
        return count;
    }

    SlotManager manager_;
    ScopedDeviceManager scopedManager_{&manager_};
    int log_ = -1;
    int previousLog_ = -1;
};

TEST_F(GpuParticipantTest, GpuFailuresFallBackToTheCpuAndAbortFails) {
    using GpuFault = GpuJob::GpuFault;
    struct Case {
        GpuFault fault;
        bool passResult;
        int gpuFailures;  // per participant
        int64_t logLines;
        // A GPUError or an unexpected exception may leave a broken context.
        bool contextDestroyed;
    };
    const Case cases[] = {
        {GpuFault::none, true, 0, 0, false},
        {GpuFault::gpuError, true, 1, 1, true},
        {GpuFault::otherProcessingError, true, 1, 0, false},
        {GpuFault::aborted, false, 0, 0, false},
        // An allocation failure in a GPU stage fails the GPU participant
        // only: its work goes back to the CPU threads.
        {GpuFault::badAlloc, true, 1, 1, true},
    };
    const std::string fallBack = "Continuing processing using CPU only...\n";
    constexpr int kThreads = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fault));
        ASSERT_EQ(ftruncate(log_, 0), 0);
        manager_.acquired = 0;
        manager_.released = 0;
        manager_.destroyed = 0;
        resetGpuWorkCounts();
        GpuJob job(tree_, c.fault);
        EXPECT_EQ(runFilterPass(job, &tree_, kThreads, kThreads, stacks_.get(), slots_),
                  c.passResult);
        EXPECT_EQ(manager_.acquired.load(), kThreads);
        EXPECT_EQ(manager_.released.load(), kThreads);
        EXPECT_EQ(manager_.destroyed.load(), c.contextDestroyed ? kThreads : 0);
        // The groups the GPU stages took count for the job's kind; a failed
        // stage gave its group back.
        EXPECT_GE(gpuGroupsTaken(jkSpatial), 1);
        EXPECT_EQ(gpuGroupsReturned(jkSpatial),
                  c.fault == GpuFault::none ? 0 : gpuGroupsTaken(jkSpatial));
        EXPECT_EQ(gpuGroupsTaken(jkTemporal), 0);
        EXPECT_EQ(job.gpuFailures.load(), c.gpuFailures * kThreads);
        EXPECT_EQ(logCount(fallBack), c.logLines * kThreads);
        if (c.passResult) {
            // Groups done on the GPU are not counted; every leaf the CPU took
            // was taken once, and with a failing GPU the CPU took them all.
            EXPECT_EQ(job.leavesDoneTwice(), 0);
            if (c.gpuFailures > 0) {
                EXPECT_EQ(job.leavesDoneOnce(), tree_.leafLevel().count);
            }
        }
    }
}

TEST_F(GpuParticipantTest, AContextThatCannotBeMadeIsAGpuFailureOfTheParticipant) {
    manager_.contextFails = true;
    GpuJob job(tree_, GpuJob::GpuFault::none);
    EXPECT_TRUE(runFilterPass(job, &tree_, 2, 2, stacks_.get(), slots_));
    EXPECT_EQ(manager_.acquired.load(), 2);
    EXPECT_EQ(manager_.released.load(), 0);  // nothing held, nothing to give back
    EXPECT_EQ(job.gpuFailures.load(), 2);
    EXPECT_EQ(logCount("Continuing processing using CPU only...\n"), 2);
    EXPECT_EQ(job.leavesDoneOnce(), tree_.leafLevel().count);
}

TEST_F(GpuParticipantTest, JobsWithoutGpuStageNeverAskForASlot) {
    CountingJob job(tree_);
    EXPECT_TRUE(runFilterPass(job, &tree_, 3, 3, stacks_.get(), slots_));
    EXPECT_EQ(manager_.acquired.load(), 0);
    EXPECT_EQ(job.leavesDoneOnce(), tree_.leafLevel().count);
}

}  // namespace
}  // namespace lumora
