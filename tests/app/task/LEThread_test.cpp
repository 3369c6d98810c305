#include "app/LEThread.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QThread>
#include <cmath>
#include <new>
#include <stdexcept>

#include "app/OutputImage.h"
#include "engine/FilterEngine.h"
#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "engine/image/Image.h"
#include "imagefiles/ImageIO.h"
#include "profiles/ProfileBuilding.h"
#include "tests/app/task/TaskTestSupport.h"

namespace lumora {
namespace {

using testing::HoldingNotifier;

class LEThreadTest : public testing::TaskApplicationTest {
protected:
    void SetUp() override {
        TaskApplicationTest::SetUp();
        testing::fillNoisyFrame(frame, 192, 160, 110.0f, 5.0f, 3);
        settings = defaultFilterSettings[cmLumaRec601];
    }

    // A profile built from the frame's top-left corner.
    void buildProfile() {
        FilterEngine engine;
        engine.setNoiseProfile(&profile);
        Image area;
        ASSERT_TRUE(frame.cropTo(0, 0, 64, 64, area, stUInt8));
        ASSERT_TRUE(buildNoiseProfile(engine, area, true));
    }

    Image frame;
    NoiseProfile profile;
    FilterSettings settings;
};

// Watches a worker's completion; wait() returns the thread its completion
// slot ran on. The worker's own wait() returns only after finished() has been
// emitted and its queued call posted, so a run that ends before wait() is
// called is never missed.
class CompletionWatch {
public:
    explicit CompletionWatch(LEThread& worker) : worker_(worker) {
        QObject::connect(&worker, &QThread::finished, &receiver_,
                         [this] { completionThread_ = QThread::currentThread(); });
    }
    QThread* wait() {
        EXPECT_TRUE(worker_.wait(QDeadlineTimer(60000)));
        QCoreApplication::sendPostedEvents(&receiver_, QEvent::MetaCall);
        return completionThread_;
    }

private:
    LEThread& worker_;
    QObject receiver_;
    QThread* completionThread_ = nullptr;
};

// Looks into or breaks a run where it declares its work.
class ProbeThread : public LEThread {
public:
    using LEThread::LEThread;
    std::function<void(ProbeThread&)> atWorkUnits;
    float progressSeen = -1.0f;

    void setWorkUnits(int64_t p, int64_t f) override {
        LEThread::setWorkUnits(p, f);
        progressSeen = progress();
        if (atWorkUnits) atWorkUnits(*this);
    }
};

TEST_F(LEThreadTest, ProgressWithoutAnyWorkIsZero) {
    ImageIO source;
    testing::fillNoisyFrame(source, 64, 64, 100.0f, 3.0f, 1);
    ProbeThread worker(LEThread::FilterAll, &profile, &settings);
    OutputImage out;
    CompletionWatch workerDone(worker);
    worker.startFilterAll(&source, &out, 0, 0, 0, 0);  // no phase selected
    workerDone.wait();
    EXPECT_EQ(worker.progressSeen, 0.0f);
    EXPECT_EQ(worker.profileUnits(), 0);
    EXPECT_EQ(worker.filterUnits(), 0);
    EXPECT_EQ(worker.success, 1);
    EXPECT_EQ(worker.progress(), 0.0f);
}

TEST_F(LEThreadTest, RunCatchesEveryException) {
    const std::function<void(ProbeThread&)> throwers[] = {
        [](ProbeThread&) { throw std::runtime_error("failed"); },
        [](ProbeThread&) { throw std::bad_alloc(); },
        [](ProbeThread&) { throw 42; },
    };
    buildProfile();
    for (const auto& thrower : throwers) {
        ProbeThread worker(LEThread::BuildProfileAndPrepare, &profile, &settings);
        worker.atWorkUnits = thrower;
        NoiseProfile before(*worker.profile);
        Image area;
        ASSERT_TRUE(frame.cropTo(64, 64, 64, 64, area, stUInt8));
        CompletionWatch workerDone(worker);
        worker.startBuildProfileAndPrepare(&area, &frame);
        EXPECT_EQ(workerDone.wait(), QThread::currentThread());
        EXPECT_EQ(worker.success, 0);
        EXPECT_TRUE(testing::sameProfileData(*worker.profile, before));
    }
}

TEST_F(LEThreadTest, FailedPreparationRestoresTheWorkersProfile) {
    // Stops the run as soon as the profile has been built, that is, in the
    // preparation phase.
    struct StopWhenBuilt : TerminateNotifier {
        const NoiseProfile* profile;
        bool isTerminated() override { return profile->analysis.built != 0; }
    };
    LEThread worker(LEThread::BuildProfileAndPrepare, &profile, &settings);
    StopWhenBuilt stopper;
    stopper.profile = worker.profile;
    worker.engine->terminateNotifier = &stopper;
    Image area;
    ASSERT_TRUE(frame.cropTo(0, 0, 64, 64, area, stUInt8));
    CompletionWatch workerDone(worker);
    worker.startBuildProfileAndPrepare(&area, &frame);
    workerDone.wait();
    EXPECT_EQ(worker.success, 0);
    EXPECT_EQ(worker.profile->analysis.built, 0);

    LEThread control(LEThread::BuildProfileAndPrepare, &profile, &settings);
    CompletionWatch controlDone(control);
    control.startBuildProfileAndPrepare(&area, &frame);
    controlDone.wait();
    EXPECT_EQ(control.success, 1);
    EXPECT_EQ(control.profile->analysis.built, 1);
}

TEST_F(LEThreadTest, StopBeforeStartLeavesEngineUntouched) {
    LEThread worker(LEThread::BuildProfile, &profile, &settings);
    worker.requestStop();
    Image area;
    ASSERT_TRUE(frame.cropTo(0, 0, 64, 64, area, stUInt8));
    CompletionWatch workerDone(worker);
    worker.startBuildProfile(&area);
    workerDone.wait();
    EXPECT_EQ(worker.success, 0);
    EXPECT_EQ(worker.profile->analysis.built, 0);
    EXPECT_EQ(worker.engine->progress(), 0.0f);
    EXPECT_EQ(worker.profileUnits(), 0);  // run never declared its work
}

TEST_F(LEThreadTest, AutoProfileOnTooSmallInputFailsWithoutPreparing) {
    ImageIO source;
    testing::fillNoisyFrame(source, 100, 500, 100.0f, 3.0f, 5);
    LEThread worker(LEThread::FilterAll, &profile, &settings);
    OutputImage out;
    QSignalSpy prepared(&worker, &LEThread::finishedPreparingProfileInBG);
    CompletionWatch workerDone(worker);
    worker.startFilterAll(&source, &out, 0, 1, 1, 1);
    workerDone.wait();
    EXPECT_EQ(worker.autoProfileStatus, LEThread::apsNoArea);
    EXPECT_EQ(worker.success, 0);
    EXPECT_EQ(prepared.count(), 0);
    EXPECT_FALSE(out.isReady());
    EXPECT_EQ(worker.foundArea, QRect());
}

TEST_F(LEThreadTest, PreviewFilterRunsOnItsThreadWithProgressAndExtras) {
    buildProfile();
    LEThread worker(LEThread::Filter, &profile, &settings);
    worker.priority = QThread::LowPriority;
    HoldingNotifier holder(worker.engine);
    Image result, band1, band3;
    CompletionWatch workerDone(worker);
    worker.startPreviewFilter(&frame, &result, stUInt8, &band1, nullptr, &band3);
    ASSERT_TRUE(holder.waitUntilHeld());
    EXPECT_NE(holder.thread.load(), QThread::currentThread());
    EXPECT_GT(worker.progress(), 0.0f);
    EXPECT_LT(worker.progress(), 1.0f);
    EXPECT_EQ(worker.profileProgress(), 0.0f);
    EXPECT_GT(worker.filterProgress(), 0.0f);
    holder.released = true;
    EXPECT_EQ(workerDone.wait(), QThread::currentThread());
    EXPECT_EQ(worker.success, 1);
    EXPECT_EQ(worker.progress(), 1.0f);
    EXPECT_EQ(result.width, frame.width);
    EXPECT_EQ(result.height, frame.height);
    EXPECT_EQ(band1.width, frame.width);
    EXPECT_EQ(band3.width, frame.width);
}

TEST_F(LEThreadTest, FrequencyComponentRunsAndStopsMidWay) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "completed");
        LEThread worker(LEThread::ComputeFreqImage, &profile, &settings);
        HoldingNotifier holder(worker.engine);
        Image out;
        CompletionWatch workerDone(worker);
        worker.startFreqImage(&frame, 1, &out);
        ASSERT_TRUE(holder.waitUntilHeld());
        EXPECT_NE(holder.thread.load(), QThread::currentThread());
        EXPECT_EQ(worker.profileProgress(), 0.0f);
        EXPECT_GT(worker.filterProgress(), 0.0f);
        EXPECT_LT(worker.filterProgress(), 1.0f);
        if (stop) {
            QObject receiver;
            bool completed = false;
            QObject::connect(&worker, &QThread::finished, &receiver, [&] { completed = true; });
            stopThreadAndFlush(&worker, &receiver);
            EXPECT_TRUE(completed);  // inside the call
            EXPECT_EQ(worker.success, 0);
        } else {
            holder.released = true;
            EXPECT_EQ(workerDone.wait(), QThread::currentThread());
            EXPECT_EQ(worker.success, 1);
            EXPECT_EQ(out.width, frame.width);
            EXPECT_EQ(worker.filterProgress(), 1.0f);
        }
    }
}

TEST_F(LEThreadTest, StopThreadAndFlushToleratesNullAndPlainThreads) {
    stopThreadAndFlush(nullptr, nullptr);
    QThread plain;
    QObject receiver;
    bool completed = false;
    QObject::connect(&plain, &QThread::finished, &receiver, [&] { completed = true; });
    plain.start();
    plain.quit();
    stopThreadAndFlush(&plain, &receiver);
    EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace lumora
