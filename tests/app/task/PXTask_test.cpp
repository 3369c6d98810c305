/*
 * Exercises a task's background operations, its profile and preset edits, its files and the
 * signals that report them, on a small noisy frame. For worker tests the fixture attaches a
 * holding notifier to each new worker, so a test can wait until the worker is held, look at the
 * task in mid-operation, and then either release it or stop it. A released worker completes
 * through the event loop, while a waiting stop completes inside the call. A table of operations
 * puts the same two tests, normal run and stop, through each way of starting a worker.
 */
#include "app/PXTask.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <functional>
#include <memory>

#include "app/FreqImage.h"
#include "engine/FilterEngine.h"
#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "imagefiles/ImageIO.h"
#include "profiles/FileVersionTag.h"
#include "tests/app/task/TaskTestSupport.h"

namespace lumora {
namespace {

using testing::HoldingNotifier;
using testing::sameProfileData;

// With this side a 64 pixel area may start at 192 at most, as 192 + 64 = 256; the area tests count
// on that.
constexpr int kFrameSide = 256;

// Holds one task with a noisy input, and the notifier of the worker created last. A test that lets
// an operation finish has to set holder->released, or the worker stays held and the wait for its
// signal runs out.
class PXTaskTest : public testing::TaskApplicationTest {
protected:
    void SetUp() override {
        TaskApplicationTest::SetUp();
        task = std::make_unique<PXTask>();
        testing::fillNoisyFrame(*task->inputImage, kFrameSide, kFrameSide, 120.0f, 5.0f, 7);
        // Every new worker gets a notifier that can hold it mid-way.
        QObject::connect(task.get(), &PXTask::threadCreated, [this](PXTask* t) {
            holder = std::make_unique<HoldingNotifier>(t->worker->engine);
        });
    }
    void TearDown() override {
        // The order matters: a worker still held is let go first, then the task ends, and the
        // notifier is destroyed last because a worker may use it until then.
        if (holder) holder->released = true;
        task.reset();
        holder.reset();
        TaskApplicationTest::TearDown();
    }

    // Builds the task's profile from a 64 x 64 area of the input and waits.
    void buildProfile() {
        // The spy exists before the start, so the completion cannot be missed. Argument 0 of the
        // signal is the task and argument 1 the success flag.
        QSignalSpy done(task.get(), &PXTask::finishedBuildProfile);
        ASSERT_TRUE(task->buildProfile(task->inputImage, 16, 16, 64, 64, 0));
        holder->released = true;
        ASSERT_TRUE(done.wait(60000));
        ASSERT_EQ(done.at(0).at(1).value<Bool>(), 1);
        ASSERT_EQ(task->profile->analysis.built, 1);
    }

    std::unique_ptr<PXTask> task;
    std::unique_ptr<HoldingNotifier> holder;
};

// One worker operation of the task: how to start it and its completion signal.
struct TaskOperation {
    const char* name;
    // Set for operations that start from an existing profile; the tests then run buildProfile()
    // first.
    bool needsBuiltProfile;
    std::function<void(PXTask&)> start;
    // The completion signals share this signature, so one test body can connect to and spy on
    // whichever one the operation reports through.
    void (PXTask::*finished)(PXTask*, Bool);
};

// The two BuildProfile entries differ in the last argument and report through the same signal. The
// two startFilter entries differ in theirs too, and that decides between finishedFilterAll and
// finishedFilter.
const TaskOperation kOperations[] = {
    {"BuildProfile", false, [](PXTask& t) { t.buildProfile(t.inputImage, 0, 0, 96, 96, 0); },
     &PXTask::finishedBuildProfile},
    {"BuildProfileAndPrepare", false,
     [](PXTask& t) { t.buildProfile(t.inputImage, 0, 0, 96, 96, 1); },
     &PXTask::finishedBuildProfile},
    {"FineTune", true, [](PXTask& t) { t.fineTune(t.inputImage, 100, 100, 64, 64); },
     &PXTask::finishedFineTune},
    {"AutoFineTune", true, [](PXTask& t) { t.autoFineTune(t.inputImage); },
     &PXTask::finishedAutoFineTune},
    {"AutoProfile", false,
     [](PXTask& t) {
         // Set by hand, so that the filter run builds a profile first; this entry therefore needs
         // no built one.
         t.autoProfilePending = 1;
         t.startFilter(1);
     },
     &PXTask::finishedFilterAll},
    {"Filter", true, [](PXTask& t) { t.startFilter(0); }, &PXTask::finishedFilter},
};

class PXTaskOperationTest : public PXTaskTest,
                            public ::testing::WithParamInterface<TaskOperation> {};

TEST_P(PXTaskOperationTest, RunsOnWorkerReportsProgressAndCompletesOnUiThread) {
    const TaskOperation& op = GetParam();
    if (op.needsBuiltProfile) buildProfile();
    // A copy, because a successful operation changes the task's own profile and the test has to
    // show the difference.
    const NoiseProfile before(*task->profile);
    QThread* completionThread = nullptr;
    // Connected without a receiver object, the functor runs in whatever thread emits the signal,
    // so the recorded thread is the one that delivered the completion.
    QObject::connect(task.get(), op.finished,
                     [&](PXTask*, Bool) { completionThread = QThread::currentThread(); });
    QSignalSpy done(task.get(), op.finished);
    QSignalSpy progressTicks(task.get(), &PXTask::taskProgressUpdated);

    op.start(*task);
    // From here to the release the worker stands still in mid-operation, which makes the progress
    // checks independent of timing.
    ASSERT_TRUE(holder->waitUntilHeld());
    EXPECT_NE(holder->thread.load(), QThread::currentThread());
    EXPECT_TRUE(task->worker->isRunning());
    EXPECT_EQ(task->noWorker, 0);
    EXPECT_GT(task->progress(), 0.0f);
    EXPECT_LT(task->progress(), 1.0f);
    float pp = 0, fp = 0;
    QString profileText, filterText;
    task->getProgressStatus(pp, fp, profileText, filterText);
    // Which of the two values moves depends on the operation, so it is enough that one of them
    // lies strictly between 0 and 1.
    EXPECT_TRUE((pp > 0 && pp < 1) || (fp > 0 && fp < 1)) << pp << " " << fp;

    holder->released = true;
    ASSERT_TRUE(done.wait(60000));
    EXPECT_EQ(done.at(0).at(1).value<Bool>(), 1);
    EXPECT_EQ(completionThread, QThread::currentThread());
    EXPECT_EQ(task->worker, nullptr);
    EXPECT_EQ(task->noWorker, 1);
    EXPECT_GE(progressTicks.count(), 2);  // worker start and end
    if (op.finished == &PXTask::finishedFilter || op.finished == &PXTask::finishedFilterAll) {
        EXPECT_TRUE(task->outputImage.isReady());
        EXPECT_EQ(task->outputImage.image.width, kFrameSide);
    }
    // A plain filter run uses the profile as it is, so the checks for a new, modified profile
    // leave it out.
    if (op.finished != &PXTask::finishedFilter) {
        EXPECT_EQ(task->profile->analysis.built, 1);
        EXPECT_FALSE(sameProfileData(*task->profile, before));
        EXPECT_EQ(task->isProfileModified(), 1);
    }
}

TEST_P(PXTaskOperationTest, StopMidWayDeliversFailureInsideCallAndKeepsProfile) {
    const TaskOperation& op = GetParam();
    if (op.needsBuiltProfile) buildProfile();
    NoiseProfile before(*task->profile);
    const QString nameBefore = task->profileName();
    // The spies are made after buildProfile(), whose own profile notifications would otherwise be
    // counted and could fail the loop over changed.
    QSignalSpy done(task.get(), op.finished);
    QSignalSpy prepared(task.get(), &PXTask::finishedPrepareProfileInBG);
    QSignalSpy changed(task.get(), &PXTask::profileChanged);

    op.start(*task);
    ASSERT_TRUE(holder->waitUntilHeld());
    // The notifier is not released here: the stop itself has to get the held worker out, and the
    // call returns once it has ended.
    task->stopThread(1);

    // Delivered inside stopThread, with no event loop in between.
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done.at(0).at(1).value<Bool>(), 0);
    EXPECT_EQ(task->worker, nullptr);
    EXPECT_EQ(task->noWorker, 1);
    EXPECT_EQ(prepared.count(), 0);
    EXPECT_TRUE(sameProfileData(*task->profile, before));
    EXPECT_EQ(task->profileName(), nameBefore);
    // A stopped operation may still send profileChanged, but not with the data flag set, since the
    // profile is the same as before.
    for (const QList<QVariant>& args : changed) EXPECT_EQ(args.at(1).value<Bool>(), 0);
    EXPECT_FALSE(task->outputImage.isReady());
    EXPECT_EQ(task->outputImage.image.allocated, 0);
}

// The generator supplies the last part of the test name, as in
// Operations/PXTaskOperationTest.StopMidWayDeliversFailureInsideCallAndKeepsProfile/FineTune.
// Names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Operations, PXTaskOperationTest, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

// Clearing the source releases the pixels a running worker reads: the worker
// must have stopped (and delivered its failed completion) first.
TEST_F(PXTaskTest, ClearingTheSourceStopsTheWorkerBeforeReleasingItsInput) {
    buildProfile();
    QSignalSpy done(task.get(), &PXTask::finishedFilter);
    task->startFilter(0);
    ASSERT_TRUE(holder->waitUntilHeld());
    task->clearSource();
    // No events were processed since clearSource() was called, so the completion must have come
    // from inside it.
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done.at(0).at(1).value<Bool>(), 0);
    EXPECT_EQ(task->worker, nullptr);
    EXPECT_EQ(task->inputImage->allocated, 0);
}

// Starting a second operation over a held one has to finish the first completely before the new
// worker appears. The fixture depends on this order too, as threadCreated replaces the notifier
// that the old worker was using.
TEST_F(PXTaskTest, NewOperationStopsRunningFineTuneAndDeliversItsCompletionFirst) {
    buildProfile();
    QStringList events;
    QObject::connect(task.get(), &PXTask::beforeThreadTerminated, [&](LEThread::Funcs f) {
        events << QStringLiteral("terminated %1").arg(int(f));
    });
    QObject::connect(task.get(), &PXTask::finishedFineTune, [&](PXTask*, Bool ok) {
        events << QStringLiteral("fineTune %1").arg(int(ok));
    });
    QObject::connect(task.get(), &PXTask::threadCreated,
                     [&](PXTask*) { events << QStringLiteral("created"); });
    QSignalSpy autoDone(task.get(), &PXTask::finishedAutoFineTune);

    task->fineTune(task->inputImage, 0, 0, 64, 64);
    ASSERT_TRUE(holder->waitUntilHeld());
    // Drops the entry for the first worker's creation, which leaves just what the second start
    // causes.
    events.clear();
    task->autoFineTune(task->inputImage);
    EXPECT_EQ(events, (QStringList{"terminated 2", "fineTune 0", "created"}));
    // This is already the second worker's notifier; the first worker ended through the stop,
    // without being released.
    holder->released = true;
    ASSERT_TRUE(autoDone.wait(60000));
}

TEST_F(PXTaskTest, StopWithoutWaitingCompletesLaterAsFailed) {
    buildProfile();
    const NoiseProfile before(*task->profile);
    QSignalSpy done(task.get(), &PXTask::finishedAutoFineTune);
    task->autoFineTune(task->inputImage);
    ASSERT_TRUE(holder->waitUntilHeld());
    // Without waiting, the call just asks for the stop. The worker pointer stays set and nothing
    // is reported until the event loop runs in done.wait().
    task->stopThread(0);
    EXPECT_EQ(done.count(), 0);
    EXPECT_NE(task->worker, nullptr);
    ASSERT_TRUE(done.wait(60000));
    EXPECT_EQ(done.at(0).at(1).value<Bool>(), 0);
    EXPECT_EQ(task->noWorker, 1);
    EXPECT_TRUE(sameProfileData(*task->profile, before));
}

TEST_F(PXTaskTest, FineTuneMergesKeepingTheLargerLevel) {
    buildProfile();
    // Every entry holds a measured level far above what the area measures.
    for (auto& table : task->profile->levelTables.tables) {
        for (NoiseLevelEntry& entry : table) {
            entry.level = 100.0f;
            entry.measurementCount = 1;
            entry.estimated = 0;
            entry.clippedMeasurement = 0;
            entry.tooHigh = 1;
        }
    }
    // Starts from a different mode, so that the switch to mmKeepLarger made by fineTune can be
    // seen, first in the worker's own profile and after completion in the task's.
    task->profile->levelTables.mergeMode = mmReplace;
    QSignalSpy done(task.get(), &PXTask::finishedFineTune);
    ASSERT_TRUE(task->fineTune(task->inputImage, 100, 100, 64, 64));
    EXPECT_EQ(task->worker->profile->levelTables.mergeMode, mmKeepLarger);
    holder->released = true;
    ASSERT_TRUE(done.wait(60000));
    ASSERT_EQ(done.at(0).at(1).value<Bool>(), 1);
    EXPECT_EQ(task->profile->levelTables.mergeMode, mmKeepLarger);
    for (const auto& table : task->profile->levelTables.tables) {
        // Exact comparison is right here: 100 has an exact float value and a kept level is not
        // recomputed.
        for (const NoiseLevelEntry& entry : table) EXPECT_EQ(entry.level, 100.0f);
    }
}

TEST_F(PXTaskTest, AreasOutsideTheImageAreRefusedWithAFailedCompletion) {
    struct Area {
        int x, y, w, h;
    };
    // With a side of 256, x = 200 and a width of 64 would end at 264, and y = 250 with a height of
    // 64 at 314. Negative origins and empty or negative sizes are refused as well.
    const Area refused[] = {
        {-1, 0, 64, 64},
        {0, -8, 64, 64},
        {200, 0, 64, 64},
        {0, 250, 64, 64},
        {0, 0, kFrameSide + 1, 32},
        {0, 0, 0, 64},
        {0, 0, 64, -1},
        {2147483600, 0, 64, 64},  // would overflow int arithmetic
    };
    const NoiseProfile before(*task->profile);
    QSignalSpy created(task.get(), &PXTask::threadCreated);
    QSignalSpy built(task.get(), &PXTask::finishedBuildProfile);
    QSignalSpy tuned(task.get(), &PXTask::finishedFineTune);
    for (const Area& a : refused) {
        SCOPED_TRACE(::testing::Message() << a.x << "," << a.y << " " << a.w << "x" << a.h);
        EXPECT_EQ(task->buildProfile(task->inputImage, a.x, a.y, a.w, a.h, 0), 0);
        EXPECT_EQ(task->fineTune(task->inputImage, a.x, a.y, a.w, a.h), 0);
    }
    // A source without pixels and a null source are refused in the same way as a bad area, with a
    // return of 0 and a failed completion.
    ImageIO empty;
    EXPECT_EQ(task->buildProfile(&empty, 0, 0, 32, 32, 1), 0);
    EXPECT_EQ(task->fineTune(nullptr, 0, 0, 32, 32), 0);

    // Eight areas plus one bad source make 9 failed completions for each of the two operations.
    const int expected = int(std::size(refused)) + 1;
    EXPECT_EQ(created.count(), 0);
    EXPECT_EQ(task->noWorker, 1);
    EXPECT_EQ(built.count(), 0);  // reported later, through the event queue
    QCoreApplication::processEvents();
    ASSERT_EQ(built.count(), expected);
    ASSERT_EQ(tuned.count(), expected);
    for (const auto& args : built) EXPECT_EQ(args.at(1).value<Bool>(), 0);
    for (const auto& args : tuned) EXPECT_EQ(args.at(1).value<Bool>(), 0);
    EXPECT_TRUE(sameProfileData(*task->profile, before));

    // The last column and row are inside.
    QSignalSpy done(task.get(), &PXTask::finishedBuildProfile);
    // The area spans 192 to 255 both ways and so ends exactly at the frame's edge. It also shows
    // that the refusals before it left the task able to start a worker.
    ASSERT_TRUE(task->buildProfile(task->inputImage, kFrameSide - 64, kFrameSide - 64, 64, 64, 0));
    holder->released = true;
    ASSERT_TRUE(done.wait(60000));
    EXPECT_EQ(done.at(0).at(1).value<Bool>(), 1);
}

// Update batches nest: edits between the outermost begin and its end are gathered into a single
// notification, and the modified flag is not set before that either.
TEST_F(PXTaskTest, OneProfileChangedPerOuterEditBatch) {
    QSignalSpy changed(task.get(), &PXTask::profileChanged);
    task->beginProfileUpdate();
    task->beginProfileUpdate();
    ASSERT_NE(task->setFineTuningValue(0, 2, 1.5f, 1, 0, 0), nullptr);
    ASSERT_NE(task->setFineTuningValue(1, 3, 0.5f, 1, 0, 0), nullptr);
    // Closes just the inner batch. The depth is still 1, so the edit after it stays silent
    // although this end asked for a notification.
    task->endProfileUpdate(1);
    ASSERT_NE(task->setFineTuningValue(2, 8, 3.5f, 1, 1, 0), nullptr);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(task->isProfileModified(), 0);
    task->endProfileUpdate(1);
    ASSERT_EQ(changed.count(), 1);
    // After the task in argument 0 come five flags: data, name, loaded from file, modified flag
    // changed, and device name or mode.
    const QList<QVariant> args = changed.at(0);
    EXPECT_EQ(args.at(1).value<Bool>(), 1);  // data
    EXPECT_EQ(args.at(2).value<Bool>(), 0);  // name
    EXPECT_EQ(args.at(4).value<Bool>(), 1);  // modified flag
    EXPECT_EQ(task->profile->levelTables.tables[2][8].level, 3.5f);
    EXPECT_EQ(task->profile->levelTables.tables[2][8].tooHigh, 1);

    // Closing the outer batch without notifying, and closing at depth 0.
    task->newProfile();
    changed.clear();
    task->beginProfileUpdate();
    task->setFineTuningValue(0, 0, 2.0f, 0, 0, 0);
    // Closing with 0 drops the pending notification and leaves the profile unmodified.
    task->endProfileUpdate(0);
    // An end without a begin has no effect. The depth must not go below 0, or the single edit
    // further down would not notify at once.
    task->endProfileUpdate(1);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(task->isProfileModified(), 0);

    // Outside a batch each edit notifies; bad indices change nothing.
    task->setFineTuningValue(0, 0, 2.0f, 0, 0, 0);
    EXPECT_EQ(changed.count(), 1);
    // Valid indices are 0 to 2 for the table and 0 to 8 for the entry. Outside them the call
    // returns null and sends no signal.
    EXPECT_EQ(task->setFineTuningValue(3, 0, 2.0f, 0, 0, 0), nullptr);
    EXPECT_EQ(task->setFineTuningValue(-1, 0, 2.0f, 0, 0, 0), nullptr);
    EXPECT_EQ(task->setFineTuningValue(0, 9, 2.0f, 0, 0, 0), nullptr);
    EXPECT_EQ(task->setFineTuningValue(0, -1, 2.0f, 0, 0, 0), nullptr);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(PXTaskTest, DeviceTextsAreCutToTheirByteLimitsOnACharacterBoundary) {
    struct Case {
        QString text;
        int expectedBytes;
    };
    const QString e = QString::fromUtf8("\xC3\xA9");             // 2 bytes
    const QString euro = QString::fromUtf8("\xE2\x82\xAC");      // 3 bytes
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");  // 4 bytes
    // The limit is 50 bytes of UTF-8, and a character that does not fit whole is dropped. 49
    // letters and a 2-byte character would need 51, so 49 remain; 17 characters of 3 bytes also
    // need 51, so 16 remain, 48 bytes. 46 letters and a 4-byte character fill the 50 exactly.
    const Case nameCases[] = {
        {QString(60, QLatin1Char('a')), 50},
        {QString(49, QLatin1Char('a')) + e, 49},
        {e.repeated(25), 50},
        {euro.repeated(17), 48},
        {QString(47, QLatin1Char('a')) + clef, 47},
        {QString(46, QLatin1Char('a')) + clef, 50},
        {QString(), 0},
    };
    QSignalSpy changed(task.get(), &PXTask::profileChanged);
    for (const Case& c : nameCases) {
        task->setDeviceName(c.text);
        const QByteArray stored(task->profile->deviceName);
        EXPECT_EQ(stored.size(), c.expectedBytes) << c.text.toStdString();
        EXPECT_EQ(stored, c.text.toUtf8().left(c.expectedBytes));
        // Decoding the stored bytes must give a plain prefix of the text; half a character would
        // come back as a replacement character and fail here.
        EXPECT_EQ(QString::fromUtf8(stored), c.text.left(QString::fromUtf8(stored).size()));
    }
    const QByteArray modeText = (QString(499, QLatin1Char('m')) + e).toUtf8();
    task->setDeviceMode(QString::fromUtf8(modeText));
    // The 499 letters fit, but the 2-byte character after them would make 501 bytes and is left
    // out whole.
    EXPECT_EQ(QByteArray(task->profile->deviceModeText), modeText.left(499));
    task->setDeviceMode(euro.repeated(200));
    // 200 characters of 3 bytes are 600 bytes; 166 whole ones remain, and 166 * 3 = 498.
    EXPECT_EQ(QByteArray(task->profile->deviceModeText).size(), 498);

    ASSERT_GE(changed.count(), 1);
    const QList<QVariant> args = changed.at(0);
    EXPECT_EQ(args.at(1).value<Bool>(), 0);  // data
    EXPECT_EQ(args.at(5).value<Bool>(), 1);  // device name or mode
    EXPECT_EQ(task->isProfileModified(), 1);
}

TEST_F(PXTaskTest, ProgressStatusWithoutWorker) {
    // Values from 0 to 1 are progress, while negative ones are states: the checks see -3 without a
    // built profile and -1 for work that is scheduled. The texts start as "kept" to show that
    // state -3 leaves them alone.
    float pp = 0, fp = 0;
    QString profileText = QStringLiteral("kept"), filterText = QStringLiteral("kept");
    task->getProgressStatus(pp, fp, profileText, filterText);
    EXPECT_EQ(pp, -3.0f);  // profile not built
    EXPECT_EQ(fp, -3.0f);
    EXPECT_EQ(profileText, "kept");
    EXPECT_EQ(filterText, "kept");

    buildProfile();
    task->getProgressStatus(pp, fp, profileText, filterText);
    EXPECT_EQ(pp, 1.0f);
    EXPECT_EQ(profileText, "Profile is ready");
    EXPECT_EQ(fp, -1.0f);
    EXPECT_EQ(filterText, "Image filtration is scheduled");

    // The pending flags are set by hand and no worker is started, so just the reporting is tested.
    task->autoFineTunePending = 1;
    task->getProgressStatus(pp, fp, profileText, filterText);
    EXPECT_EQ(pp, -1.0f);
    EXPECT_EQ(profileText, "Auto Fine-Tune is scheduled");
    // Both flags are now set, and Auto Profile is the one named. With no worker, progress() stays
    // 0 and currentFunction() already answers FilterAll.
    task->autoProfilePending = 1;
    task->getProgressStatus(pp, fp, profileText, filterText);
    EXPECT_EQ(profileText, "Auto Profile is scheduled");
    EXPECT_EQ(task->progress(), 0.0f);
    EXPECT_EQ(task->currentFunction(), LEThread::FilterAll);
}

TEST_F(PXTaskTest, FilterAfterAutoProfileTakesProfileAndFoundArea) {
    // With this flag set, one filter run first finds an area and builds the profile, then filters
    // with it. The profile has to be announced before the filter's completion.
    task->autoProfilePending = 1;
    QStringList events;
    QObject::connect(task.get(), &PXTask::finishedPrepareProfileInBG,
                     [&](PXTask*) { events << QStringLiteral("prepared"); });
    QObject::connect(task.get(), &PXTask::finishedFilterAll,
                     [&](PXTask*, Bool ok) { events << QStringLiteral("filtered %1").arg(ok); });
    QSignalSpy done(task.get(), &PXTask::finishedFilterAll);
    task->startFilterAll();
    EXPECT_EQ(task->currentFunction(), LEThread::FilterAll);
    holder->released = true;
    ASSERT_TRUE(done.wait(60000));
    EXPECT_EQ(events, (QStringList{"prepared", "filtered 1"}));
    EXPECT_EQ(task->profile->analysis.built, 1);
    // The hash ties the new profile to the image it was built from.
    EXPECT_EQ(task->profile->sourceImageHash, task->inputImage->contentHash);
    EXPECT_EQ(task->autoProfilePending, 0);  // cleared by the profile notification
    EXPECT_TRUE(task->outputImage.isReady());
    QRect area;
    Bool autoFound = 0;
    ASSERT_EQ(task->takeStoredSelection(area, autoFound), 1);
    EXPECT_EQ(autoFound, 1);
    EXPECT_TRUE(QRect(0, 0, kFrameSide, kFrameSide).contains(area));
    // Taking the selection also removes it, so a second call finds nothing.
    EXPECT_EQ(task->takeStoredSelection(area, autoFound), 0);
}

TEST_F(PXTaskTest, ProfileFileRoundTripAndNotifications) {
    QTemporaryDir dir;
    buildProfile();
    const QString path = dir.filePath(QStringLiteral("device.dnp"));
    QSignalSpy changed(task.get(), &PXTask::profileChanged);
    // The parent directory does not exist, so the save fails, keeps the system's error number and
    // sends no notification.
    EXPECT_NE(task->saveProfile(dir.filePath(QStringLiteral("no/such/dir/device.dnp"))), 0);
    EXPECT_EQ(task->lastSaveError(), ENOENT);  // the reason the window names
    EXPECT_EQ(changed.count(), 0);
    ASSERT_EQ(task->saveProfile(path), 0);
    EXPECT_EQ(task->lastSaveError(), 0);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(1).value<Bool>(), 0);  // no data change
    EXPECT_EQ(changed.at(0).at(2).value<Bool>(), 1);  // name
    EXPECT_EQ(changed.at(0).at(4).value<Bool>(), 1);  // modified flag cleared
    // A successful save makes the path the profile's name, which is why the name flag was set
    // above.
    EXPECT_EQ(task->profileName(), path);
    EXPECT_EQ(task->isProfileModified(), 0);
    const NoiseProfile saved(*task->profile);

    // Resets the task's profile, so that the values compared after the load can just come from the
    // file.
    task->newProfile();
    EXPECT_EQ(task->profileName(), "clip profile");
    EXPECT_EQ(task->profile->analysis.built, 0);
    changed.clear();
    ASSERT_EQ(task->loadProfile(path, 0, 0), 0);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(1).value<Bool>(), 1);
    EXPECT_EQ(changed.at(0).at(3).value<Bool>(), 1);  // loaded from file
    EXPECT_EQ(changed.at(0).at(5).value<Bool>(), 1);
    EXPECT_EQ(task->profileName(), path);
    EXPECT_EQ(task->profile->exif.size, 0u);
    EXPECT_EQ(0, std::memcmp(task->profile->levelTables.tables, saved.levelTables.tables,
                             sizeof saved.levelTables.tables));
    // A loaded profile holds no EXIF bytes: nothing is written, and the
    // save says so.
    const QString exifPath = dir.filePath(QStringLiteral("exif.bin"));
    EXPECT_FALSE(task->profileHasExif());
    EXPECT_EQ(task->saveProfileExif(exifPath.toLocal8Bit().constData()),
              NoiseProfile::kNoExifToSave);
    EXPECT_FALSE(QFile::exists(exifPath));

    changed.clear();
    EXPECT_NE(task->loadProfile(dir.filePath(QStringLiteral("missing.dnp")), 0, 1), 0);
    ASSERT_EQ(changed.count(), 1);  // data reported also on failure
    EXPECT_EQ(changed.at(0).at(5).value<Bool>(), 0);
    // A failed load keeps the earlier name, even though it still sends a notification.
    EXPECT_EQ(task->profileName(), path);
}

TEST_F(PXTaskTest, PresetOperationsAndNotifications) {
    QTemporaryDir dir;
    QSignalSpy changed(task.get(), &PXTask::presetChanged);
    FilterSettings s = *task->filterSettings;
    s.noiseLevels[0] = 2.0f;
    s.sharpeningAmounts[1] = 1.5f;
    s.channelSharpening[0] = 1;
    // The second argument decides about reporting: with 1 there is neither a signal nor a modified
    // flag, with 0 the same settings bring both.
    task->setFilterSettings(&s, 1);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(task->isPresetModified(), 0);
    task->setFilterSettings(&s, 0);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(task->isPresetModified(), 1);

    const QString path = dir.filePath(QStringLiteral("p.lfp"));
    changed.clear();
    ASSERT_EQ(task->savePreset(path), 0);
    EXPECT_EQ(task->lastSaveError(), 0);
    EXPECT_EQ(task->presetName(), path);
    EXPECT_EQ(changed.count(), 1);
    changed.clear();
    EXPECT_NE(task->savePreset(dir.filePath(QStringLiteral("no/such/dir/p.lfp"))), 0);
    EXPECT_EQ(task->lastSaveError(), ENOENT);
    EXPECT_EQ(changed.count(), 0);

    task->resetNoiseReductionSettings();
    task->resetSharpeningSettings();
    // The defaults depend on the colour model, so the expected values are looked up with the one
    // in the current profile.
    const FilterSettings& d = defaultFilterSettings[task->profile->analysis.colourModel];
    EXPECT_EQ(task->filterSettings->noiseLevels[0], d.noiseLevels[0]);
    EXPECT_EQ(task->filterSettings->sharpeningAmounts[1], d.sharpeningAmounts[1]);
    EXPECT_EQ(task->filterSettings->channelSharpening[0], 1);  // not reset
    changed.clear();
    // The resets above moved the settings away from s, so full equality shows that the saved
    // values came back from the file.
    ASSERT_EQ(task->loadPreset(path), 0);
    EXPECT_EQ(*task->filterSettings, s);
    EXPECT_EQ(task->isPresetModified(), 0);
    changed.clear();
    EXPECT_NE(task->loadPreset(dir.filePath(QStringLiteral("missing.lfp"))), 0);
    // A failed load still sends one presetChanged, with its first flag set.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(1).value<Bool>(), 1);
}

TEST_F(PXTaskTest, ProfileNameFromSourceFallsBackToFileNameThenClipProfile) {
    ImageIO source;
    // The empty source offers no name, so the file name is used without directory and extension,
    // and its space is kept. With an empty path as well, the fixed text remains.
    task->profileNameFromSource(source, QStringLiteral("/images/frame 12.tif"));
    EXPECT_EQ(task->profileName(), "frame 12");
    task->profileNameFromSource(source, QString());
    EXPECT_EQ(task->profileName(), "clip profile");
    EXPECT_EQ(task->sourceName(1), "");  // the frame did not come from a file
    task->clearSource();
    EXPECT_EQ(task->sourceName(0), "n/a");
}

TEST_F(PXTaskTest, FrequencyChannelChangesAreReported) {
    QSignalSpy channelChanged(task.get(), &PXTask::freqImageChannelChanged);
    // Channel 0 is already current, so setting it is no change and sends nothing; the repeated 2
    // further down behaves the same way.
    task->setFreqImageChannel(0);
    EXPECT_EQ(channelChanged.count(), 0);
    task->setFreqImageChannel(2);
    EXPECT_EQ(channelChanged.count(), 1);
    EXPECT_EQ(task->freqChannel, 2);
    EXPECT_EQ(task->freqImage->component, 2);
    task->setFreqImageChannel(2);
    EXPECT_EQ(channelChanged.count(), 1);
}

TEST_F(PXTaskTest, QueuedSignalsCarryBoolAndTaskPointer) {
    QObject receiver;
    PXTask* seenTask = nullptr;
    // Starts at a value that the signal does not send, so a delivery that never happened cannot
    // pass for success.
    Bool seenOk = 9;
    QObject::connect(
        task.get(), &PXTask::finishedFineTune, &receiver,
        [&](PXTask* t, Bool ok) {
            seenTask = t;
            // A queued connection copies the arguments into an event, which works just for types
            // known to Qt's meta-type system. The functor does not run before processEvents().
            seenOk = ok;
        },
        Qt::QueuedConnection);
    emit task->finishedFineTune(task.get(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(seenTask, task.get());
    EXPECT_EQ(seenOk, 1);
    // The exact signature spelling the editor's string connections use.
    EXPECT_GE(task->metaObject()->indexOfSignal("profileChanged(PXTask*,Bool,Bool,Bool,Bool,Bool)"),
              0);
    EXPECT_NE(QMetaType::type("Bool"), 0);
    EXPECT_NE(QMetaType::type("PXTask*"), 0);
}

}  // namespace
}  // namespace lumora
