/*
 * Checks preview requests from start to completion: which area is worked on, which pixels are
 * delivered and in what order the signals arrive. The fixture fills a task's input with a known
 * pattern and turns the preview's signals into strings in log. A test starts a request, runs the
 * event loop until log holds the expected number of entries, then compares log and the delivered
 * pixels. Assertions placed before that wait see the request while it is still open.
 */
#include "app/PXPreview.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QStringList>
#include <QThread>
#include <cstring>
#include <memory>
#include <random>

#include "app/LEThread.h"
#include "app/PXTask.h"
#include "engine/FilterEngine.h"
#include "engine/NoiseProfile.h"
#include "engine/image/Image.h"
#include "imagefiles/ImageIO.h"
#include "profiles/ProfileBuilding.h"
#include "tests/app/task/TaskTestSupport.h"

namespace lumora {
namespace {

// Samples that tell every position apart, so that a cut from the wrong
// place shows.
void fillPattern(Image& image, int64_t width, int64_t height) {
    image.create(width, height, stUInt8, false, false, false);
    for (int p = 0; p < 3; ++p) {
        auto* plane = static_cast<uint8_t*>(image.planes[p]);
        for (int64_t y = 0; y < height; ++y) {
            for (int64_t x = 0; x < width; ++x) {
                // For plane 0, (1, 0) gives 3, (0, 1) gives 7 and (1, 1) gives 3 + 7 + 1 = 11.
                // Plane 1 starts with 4 and 9 instead, so a mixed-up plane shows too.
                plane[y * width + x] = uint8_t((x * (3 + p) + y * (7 + 2 * p) + x * y) & 0xff);
            }
        }
    }
    // The samples went straight into the planes, so the hash has to be computed afterwards; a test
    // compares it with the preview's sourceHash.
    image.computeContentHash();
}

// True when image holds exactly the samples of rect of source.
bool holdsCutOf(const Image& image, const Image& source, const QRect& rect) {
    // Sizes come first, so that the row comparison below stays within image. The caller must pass
    // a rect that lies inside source.
    if (image.width != rect.width() || image.height != rect.height()) return false;
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < rect.height(); ++y) {
            // For a rect at (100, 50) in a source 1920 wide, row 0 starts at sample 50 * 1920 +
            // 100 = 96100; in the cut it starts at 0.
            const auto* expected = static_cast<const uint8_t*>(source.planes[p]) +
                                   (rect.top() + y) * source.width + rect.left();
            const auto* actual = static_cast<const uint8_t*>(image.planes[p]) + y * image.width;
            if (std::memcmp(expected, actual, size_t(rect.width())) != 0) return false;
        }
    }
    return true;
}

class PXPreviewTest : public testing::TaskApplicationTest {
protected:
    void SetUp() override {
        TaskApplicationTest::SetUp();
        task = std::make_unique<PXTask>();
        fillPattern(*task->inputImage, 1920, 1080);
        preview = std::make_unique<PXPreview>();
        QObject::connect(preview.get(), &PXPreview::finishedFilterPreview, &context,
                         [this](Bool ok) { log << (ok ? "finished(true)" : "finished(false)"); });
        QObject::connect(preview.get(), &PXPreview::readyToStartPreview, &context,
                         [this] { log << "ready"; });
    }
    void TearDown() override {
        // The preview goes first: some tests end with its worker still busy on a request made with
        // this task.
        preview.reset();
        task.reset();
        TaskApplicationTest::TearDown();
    }

    // Runs the event loop until the current request has reported.
    void waitForCompletion(int count = 1) {
        QDeadlineTimer deadline(60000);
        while (log.count() < count && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            if (log.count() < count) QThread::msleep(2);
        }
        ASSERT_GE(log.count(), count);
    }

    // A profile built from noise, so that the filter does real work.
    void buildProfile() {
        Image noise;
        noise.create(128, 128, stUInt8, false, false, false);
        std::mt19937 random(5);
        // The limits of 8 bits are about 25 standard deviations from the mean, so the cast below
        // does not wrap. The fixed seed makes runs repeatable.
        std::normal_distribution<float> sample(128.0f, 5.0f);
        for (int p = 0; p < 3; ++p) {
            auto* plane = static_cast<uint8_t*>(noise.planes[p]);
            for (int i = 0; i < 128 * 128; ++i) plane[i] = uint8_t(sample(random));
        }
        ASSERT_TRUE(buildNoiseProfile(*task->engine, noise, true));
    }

    std::unique_ptr<PXTask> task;
    std::unique_ptr<PXPreview> preview;
    QObject context;
    QStringList log;
};

TEST_F(PXPreviewTest, FrequencyPreviewFiltersWholeBlocksAndDeliversTheArea) {
    // A QRect made from two points includes both corners, so 100 to 300 is 201 pixels. The work
    // areas fit blocks of 96: 100 to 300 widens to 96 to 383. The requested part is about 49, 89
    // and 28 percent of the work area, and inPlace is expected just for the 89.
    const struct {
        int inputWidth, type;
        QRect rect, work;
        bool inPlace;
    } cases[] = {
        // Keeps 201 of 288 pixels each way: a new image for the crop.
        {1920, 2, QRect(QPoint(100, 50), QPoint(300, 250)), QRect(QPoint(96, 0), QPoint(383, 287)),
         false},
        // Keeps 181 of 192: cropped in place.
        {1920, 1, QRect(QPoint(10, 10), QPoint(190, 190)), QRect(QPoint(0, 0), QPoint(191, 191)),
         true},
        // The last, partial block ends at the input's last column.
        {1000, 3, QRect(QPoint(970, 10), QPoint(990, 60)), QRect(QPoint(960, 0), QPoint(999, 95)),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        fillPattern(*task->inputImage, c.inputWidth, 1080);
        log.clear();
        ASSERT_EQ(preview->startPreview(task.get(), c.rect, c.type), 1);
        // While the request is open workRect is the widened area; after completion it is the
        // requested one and sourceHash is back to 0.
        EXPECT_EQ(preview->workRect, c.work);
        ASSERT_NE(preview->worker, nullptr);
        EXPECT_EQ(preview->sourceHash, task->inputImage->contentHash);
        // Taken before the wait, as cropping in place keeps this pointer and a new crop image
        // replaces it.
        const Image* resultBefore = preview->result;
        waitForCompletion();
        EXPECT_EQ(log, QStringList({"finished(true)"}));
        EXPECT_EQ(preview->worker, nullptr);
        EXPECT_EQ(preview->workRect, c.rect);
        EXPECT_EQ(preview->sourceHash, 0u);
        ASSERT_NE(preview->result, nullptr);
        // The profile is not built, so the filter hands the input through.
        EXPECT_TRUE(holdsCutOf(*preview->result, *task->inputImage, c.rect));
        EXPECT_EQ(preview->result == resultBefore, c.inPlace);
        ASSERT_NE(preview->componentImage, nullptr);
        EXPECT_EQ(preview->componentImage->width, c.rect.width());
        EXPECT_EQ(preview->componentImage->height, c.rect.height());
    }
}

TEST_F(PXPreviewTest, ReadyOutputIsCopiedWithoutAWorker) {
    // The output is filtered beforehand with the sample type of the input, which lets a type 0
    // request take its pixels from there.
    ASSERT_EQ(task->outputImage.filterFrom(task->engine, task->inputImage, stUInt8), 1);
    const QRect rect(QPoint(500, 300), QPoint(899, 599));
    QSignalSpy running(preview.get(), &PXPreview::isRunningChanged);
    ASSERT_EQ(preview->startPreview(task.get(), rect, 0), 1);
    EXPECT_EQ(preview->worker, nullptr);
    EXPECT_EQ(preview->isRunning(), 0);
    EXPECT_TRUE(log.isEmpty()) << "completion goes through the event queue";
    waitForCompletion();
    EXPECT_EQ(log, QStringList({"finished(true)"}));
    EXPECT_TRUE(holdsCutOf(*preview->result, task->outputImage.image, rect));
    // One request emits isRunningChanged twice, although isRunning() reads 0 right after the
    // start.
    EXPECT_EQ(running.count(), 2);

    // A frequency type or another sample type needs the worker.
    ASSERT_EQ(preview->startPreview(task.get(), rect, 1), 1);
    EXPECT_NE(preview->worker, nullptr);
    ASSERT_EQ(task->outputImage.filterFrom(task->engine, task->inputImage, stUInt16), 1);
    ASSERT_EQ(preview->startPreview(task.get(), rect, 0), 1);
    EXPECT_NE(preview->worker, nullptr);
}

TEST_F(PXPreviewTest, StaleCopyAnswerIsRefused) {
    ASSERT_EQ(task->outputImage.filterFrom(task->engine, task->inputImage, stUInt8), 1);
    const QRect second(10, 20, 64, 48);
    ASSERT_EQ(preview->startPreview(task.get(), QRect(0, 0, 100, 100), 0), 1);
    // No events are processed between the two starts, so the first copy's answer is still
    // outstanding when the second begins. The first must end as failed and must not leave its 100
    // x 100 area in result.
    ASSERT_EQ(preview->startPreview(task.get(), second, 0), 1);
    waitForCompletion(2);
    EXPECT_EQ(log, QStringList({"finished(false)", "finished(true)"}));
    ASSERT_NE(preview->result, nullptr);
    EXPECT_TRUE(holdsCutOf(*preview->result, task->outputImage.image, second));
}

TEST_F(PXPreviewTest, EmptyAreaSucceedsWithEmptyImages) {
    // An empty rect is a success, unlike an area outside the input: both images exist afterwards
    // but hold no pixels, where a refusal leaves the pointers null.
    ASSERT_EQ(preview->startPreview(task.get(), QRect(), 2), 1);
    EXPECT_EQ(preview->worker, nullptr);
    waitForCompletion();
    EXPECT_EQ(log, QStringList({"finished(true)"}));
    ASSERT_NE(preview->result, nullptr);
    EXPECT_EQ(preview->result->allocated, 0);
    ASSERT_NE(preview->componentImage, nullptr);
    EXPECT_EQ(preview->componentImage->allocated, 0);
}

TEST_F(PXPreviewTest, AreaReachingOutsideTheInputIsRefused) {
    // The input covers columns 0 to 1919 and rows 0 to 1079. The first area would end at column
    // 1949, the last one starts at row 1080. A refused start returns 0 and still reports a failed
    // completion.
    const struct {
        QRect rect;
        int type;
    } cases[] = {{QRect(1900, 1000, 50, 50), 0},
                 {QRect(1900, 1000, 50, 50), 2},
                 {QRect(-5, 0, 100, 100), 1},
                 {QRect(0, 1080, 10, 1), 0}};
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(preview->startPreview(task.get(), c.rect, c.type), 0);
        EXPECT_EQ(preview->worker, nullptr);
        waitForCompletion();
        EXPECT_EQ(log, QStringList({"finished(false)"}));
        EXPECT_EQ(preview->result, nullptr);
        EXPECT_EQ(preview->componentImage, nullptr);
    }
    task->inputImage->clear();
    log.clear();
    EXPECT_EQ(preview->startPreview(task.get(), QRect(0, 0, 10, 10), 0), 0) << "no input pixels";
    waitForCompletion();
    EXPECT_EQ(log, QStringList({"finished(false)"}));
}

TEST_F(PXPreviewTest, RestartStopsTheWorkerThenAsksForANewStart) {
    buildProfile();
    ASSERT_EQ(preview->startPreview(task.get(), QRect(0, 0, 1920, 1080), 0), 1);
    ASSERT_NE(preview->worker, nullptr);
    EXPECT_GE(preview->progress(), 0.0f);
    EXPECT_LE(preview->progress(), 1.0f);
    preview->restart();
    EXPECT_EQ(preview->restartPending, 1);
    waitForCompletion(2);
    EXPECT_EQ(log, QStringList({"finished(false)", "ready"}));
    EXPECT_EQ(preview->worker, nullptr);
    EXPECT_EQ(preview->result, nullptr);
    EXPECT_EQ(preview->progress(), 0.0f);

    // Without a worker the restart is asked for at once.
    log.clear();
    preview->restart();
    // Checked without running the event loop: the signal has to come from inside restart().
    EXPECT_EQ(log, QStringList({"ready"}));
}

TEST_F(PXPreviewTest, StopWithWaitCompletesInsideTheCall) {
    buildProfile();
    ASSERT_EQ(preview->startPreview(task.get(), QRect(0, 0, 1920, 1080), 2), 1);
    // No events are processed after this call, so the completion checked below was delivered by
    // stop itself.
    preview->stop(1);
    EXPECT_EQ(log, QStringList({"finished(false)"}));
    EXPECT_EQ(preview->worker, nullptr);
    EXPECT_EQ(preview->componentImage, nullptr);

    // A new start stops a running preview and reports it first.
    log.clear();
    ASSERT_EQ(preview->startPreview(task.get(), QRect(0, 0, 1920, 1080), 0), 1);
    ASSERT_EQ(preview->startPreview(task.get(), QRect(0, 0, 640, 480), 0), 1);
    // The one entry belongs to the first request; the second has not reported yet.
    EXPECT_EQ(log, QStringList({"finished(false)"}));
    preview.reset();  // the destructor stops the second one
}

}  // namespace
}  // namespace lumora
