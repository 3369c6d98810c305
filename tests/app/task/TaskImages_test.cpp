#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QStringList>
#include <cstring>
#include <memory>
#include <random>

#include "app/FreqImage.h"
#include "app/LEThread.h"
#include "app/LumoraOptions.h"
#include "app/OutputImage.h"
#include "app/Thumbnail.h"
#include "engine/FilterEngine.h"
#include "engine/image/Image.h"
#include "imagefiles/ImageIO.h"
#include "platform/GlobalMemory.h"
#include "profiles/BandView.h"
#include "tests/app/support/QtTestSupport.h"
#include "tests/app/task/TaskTestSupport.h"

namespace lumora {
namespace {

// Three planes of noisy samples around a mid grey.
void fillNoise(Image& image, int64_t width, int64_t height, SampleType type, uint32_t seed) {
    image.create(width, height, type, false, false, false);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(100, 160);
    for (int p = 0; p < 3; ++p) {
        for (int64_t i = 0; i < width * height; ++i) {
            const int value = noise(random);
            if (type == stUInt16) {
                static_cast<uint16_t*>(image.planes[p])[i] = uint16_t(value * 257);
            } else {
                static_cast<uint8_t*>(image.planes[p])[i] = uint8_t(value);
            }
        }
    }
    image.computeContentHash();
}

void fillConstant(Image& image, uint8_t value) {
    for (int p = 0; p < 3; ++p)
        std::memset(image.planes[p], value, size_t(image.width * image.height));
}

// Records the names of the signals in the order they arrive.
class SignalLog {
public:
    template <typename Sender, typename Signal>
    void watch(Sender* sender, Signal signal, const char* name) {
        QObject::connect(sender, signal, &context_, [this, name] { names << name; });
    }
    QStringList names;

private:
    QObject context_;
};

class TaskImagesTest : public testing::TaskApplicationTest {
protected:
    void SetUp() override {
        TaskApplicationTest::SetUp();
        registerTaskMetaTypes();
    }
};

// ---- Thumbnail ----

TEST_F(TaskImagesTest, ThumbnailFitsTheBoxKeepingTheAspectRatio) {
    const struct {
        int64_t width, height, thumbWidth, thumbHeight;
    } cases[] = {{1920, 1080, 190, 106}, {1080, 1920, 78, 140}, {190, 140, 190, 140}};
    for (const auto& c : cases) {
        Image source;
        source.create(c.width, c.height, stUInt8, false, false, false);
        fillConstant(source, 90);
        Thumbnail thumbnail;
        FileStamp stamp;
        stamp.size = 1;
        thumbnail.update(stamp, &source, 0);
        EXPECT_EQ(thumbnail.image.width, c.thumbWidth) << c.width << " x " << c.height;
        EXPECT_EQ(thumbnail.image.height, c.thumbHeight) << c.width << " x " << c.height;
        EXPECT_EQ(thumbnail.thumbStamp, stamp);
    }
}

TEST_F(TaskImagesTest, ThumbnailIsRebuiltOnlyForANewStampOrWhenMissing) {
    Image source;
    source.create(400, 300, stUInt8, false, false, false);
    fillConstant(source, 40);
    FileStamp first;
    first.lastModified = QDateTime::fromSecsSinceEpoch(1000000);
    first.size = 10;
    Thumbnail thumbnail;
    thumbnail.update(first, &source, 0);
    ASSERT_EQ(static_cast<uint8_t*>(thumbnail.image.planes[0])[0], 40);

    fillConstant(source, 200);
    thumbnail.update(first, &source, 0);
    EXPECT_EQ(static_cast<uint8_t*>(thumbnail.image.planes[0])[0], 40) << "same file: kept";

    FileStamp second = first;
    second.size = 11;
    thumbnail.update(second, &source, 0);
    EXPECT_EQ(static_cast<uint8_t*>(thumbnail.image.planes[0])[0], 200) << "new file: rebuilt";
    EXPECT_EQ(thumbnail.thumbStamp, second);

    // A source without pixels drops the thumbnail; markDirty then marks it.
    Image empty;
    thumbnail.update(FileStamp(), &empty, 1);
    EXPECT_EQ(thumbnail.image.allocated, 0);
    EXPECT_EQ(thumbnail.thumbStamp, FileStamp());
    EXPECT_EQ(thumbnail.dirty, 1);
    thumbnail.update(second, &source, 1);
    EXPECT_EQ(thumbnail.dirty, 0) << "only a source without pixels is dirty";
    EXPECT_EQ(thumbnail.image.width, 186);
}

// ---- OutputImage ----

class OutputImageTest : public TaskImagesTest {
protected:
    void SetUp() override {
        TaskImagesTest::SetUp();
        engine.setNoiseProfile(&profile);
        engine.setBaseParameters(&baseFilterParameters);
        engine.setFilterSettings(&defaultFilterSettings[cmLumaRec601]);
        fillNoise(source, 64, 48, stUInt16, 3);
        log.watch(&output, &OutputImage::beforeImageChanged, "before");
        log.watch(&output, &OutputImage::imageChanged, "image");
        log.watch(&output, &OutputImage::notSavedChanged, "notSaved");
        log.watch(&output, &OutputImage::saveParamsChanged, "params");
    }

    void filterSource() {
        ASSERT_EQ(output.filterFrom(&engine, &source, stUInt8), 1);
        log.names.clear();
    }

    NoiseProfile profile;
    FilterEngine engine;
    ImageIO source;
    OutputImage output;
    SignalLog log;
};

TEST_F(OutputImageTest, FilteringFillsTheImageAndMarksItNotSaved) {
    source.xDpi = 300.0f;
    ASSERT_EQ(output.filterFrom(&engine, &source, stUInt8), 1);
    EXPECT_TRUE(output.isReady());
    EXPECT_EQ(output.notSaved, 1);
    EXPECT_EQ(output.image.width, 64);
    EXPECT_EQ(output.image.height, 48);
    EXPECT_EQ(output.image.sampleType, stUInt8);
    EXPECT_EQ(output.image.xDpi, 300.0f) << "metadata of the source";
    EXPECT_EQ(log.names, QStringList({"before", "image", "notSaved"}));
}

TEST_F(OutputImageTest, FilteringASourceWithoutPixelsFails) {
    filterSource();
    ImageIO empty;
    EXPECT_EQ(output.filterFrom(&engine, &empty, stUInt8), 0);
    EXPECT_FALSE(output.isReady());
    EXPECT_EQ(output.notSaved, 0);
    EXPECT_EQ(output.image.allocated, 0);
    EXPECT_EQ(log.names, QStringList({"before", "image", "notSaved"}));
}

TEST_F(OutputImageTest, ParameterChangesInvalidateUnlessTheyComeFromTheBackground) {
    filterSource();
    output.onFilterParamsChanged(1);
    EXPECT_TRUE(output.isReady());
    EXPECT_TRUE(log.names.isEmpty());

    output.onFilterParamsChanged(0);
    EXPECT_FALSE(output.isReady());
    EXPECT_EQ(output.image.allocated, 0);
    EXPECT_EQ(log.names, QStringList({"before", "image", "notSaved"}));

    log.names.clear();
    output.onFilterParamsChanged(0);
    EXPECT_TRUE(log.names.isEmpty()) << "nothing left to invalidate";
}

TEST_F(OutputImageTest, SourceChangeAlsoForgetsTheFileName) {
    OutputSaveParams params;
    params.name = QStringLiteral("/tmp/out.jpg");
    params.hasName = 1;
    output.setSaveParams(params);
    filterSource();
    output.onSrcImageChanged();
    EXPECT_TRUE(output.fileName().isEmpty());
    EXPECT_EQ(log.names, QStringList({"before", "image", "params", "notSaved"}));
}

TEST_F(OutputImageTest, ResetTakesTheSaveValuesOfTheOptions) {
    lumoraOptions = new LumoraOptions;
    lumoraOptions->outputSaveValue1 = 7;
    output.reset();
    EXPECT_EQ(output.saveParams.value1, 7);
    EXPECT_EQ(output.saveParams.value2, 0);
    EXPECT_EQ(log.names, QStringList({"params"}));
    log.names.clear();
    output.reset();
    EXPECT_TRUE(log.names.isEmpty());
    delete lumoraOptions;
    lumoraOptions = nullptr;
}

TEST_F(OutputImageTest, SaveParamsChangeMarksAReadyOutputNotSaved) {
    const QString path =
        QString::fromStdString((testing::testFolder("OutputImageTest") / "saved.jpg").string());
    testing::writeFile(path, "pixels");
    OutputSaveParams params;
    params.name = path;
    params.hasName = 1;
    params.value2 = 5;  // not given: ignored
    output.setSaveParams(params);
    EXPECT_EQ(log.names, QStringList({"params"})) << "not ready: not marked";
    EXPECT_EQ(output.saveParams.value2, 0);

    filterSource();
    // As after a save: the file on disk is the one written.
    output.notSaved = 0;
    output.savedStamp = FileStamp::ofFile(path);
    output.setSaveParams(params);
    EXPECT_EQ(output.notSaved, 0);
    EXPECT_TRUE(log.names.isEmpty());

    // The file was replaced behind our back.
    output.savedStamp.size += 1;
    output.setSaveParams(params);
    EXPECT_EQ(output.notSaved, 1);
    EXPECT_EQ(log.names, QStringList({"notSaved"}));
}

// ---- FreqImage ----

class FreqImageTest : public TaskImagesTest {
protected:
    void SetUp() override {
        TaskImagesTest::SetUp();
        fillNoise(source, 160, 120, stUInt8, 9);
        log.watch(&freq, &FreqImage::freqImageChanged, "changed");
        log.watch(&freq, &FreqImage::allocateFailed, "failed");
        log.watch(&freq, &FreqImage::inProgressChanged, "progress");
        freq.onImageChanged(&source);
        log.names.clear();
    }

    Image source;
    FreqImage freq;
    SignalLog log;
};

TEST_F(FreqImageTest, SwitchingChannelsKeepsTheImageAndOffReleasesIt) {
    EXPECT_EQ(freq.needsUpdate, 0) << "no channel chosen";
    freq.setComponent(1);
    ASSERT_EQ(freq.image->allocated, 1);
    EXPECT_EQ(freq.allocatedSamples, 160 * 120);
    EXPECT_EQ(freq.image->sampleType, stUInt8);
    EXPECT_EQ(freq.needsUpdate, 1);
    void* buffer = freq.image->planes[0];

    freq.needsUpdate = 0;  // as after a computed run
    freq.setComponent(3);
    EXPECT_EQ(freq.component, 3);
    EXPECT_EQ(freq.image->planes[0], buffer);
    EXPECT_EQ(freq.needsUpdate, 1);

    freq.setComponent(3);
    freq.setComponent(0);
    EXPECT_EQ(freq.image->allocated, 0);
    EXPECT_EQ(freq.allocatedSamples, 0);
    EXPECT_EQ(freq.needsUpdate, 0);
    EXPECT_EQ(freq.startThread(), 0);
    EXPECT_EQ(log.names, QStringList({"changed", "changed", "changed"}));
}

TEST_F(FreqImageTest, AllocationFailureFallsBackToNoChannel) {
    // Large enough for the allocator's mapped-memory path, which can be made to fail.
    Image large;
    large.create(2048, 2048, stUInt8, false, false, false);
    freq.onImageChanged(&large);
    log.names.clear();
    setGlobalMemoryFailuresForTesting(1);
    freq.setComponent(2);
    setGlobalMemoryFailuresForTesting(0);
    EXPECT_EQ(freq.component, 0);
    EXPECT_EQ(freq.allocatedSamples, 0);
    EXPECT_EQ(freq.needsUpdate, 0);
    EXPECT_EQ(log.names, QStringList({"failed", "changed"}));
}

TEST_F(FreqImageTest, WorkerComputesTheBandViewOfTheChosenChannel) {
    freq.setComponent(2);
    log.names.clear();
    QSignalSpy changed(&freq, &FreqImage::freqImageChanged);
    ASSERT_EQ(freq.startThread(), 1);
    EXPECT_EQ(freq.startThread(), 0) << "one worker at a time";
    ASSERT_TRUE(changed.wait(60000));
    EXPECT_EQ(freq.worker, nullptr);
    EXPECT_EQ(freq.needsUpdate, 0);
    EXPECT_EQ(log.names, QStringList({"progress", "changed", "progress"}));

    FilterEngine engine;
    NoiseProfile profile = freq.profile;
    engine.setNoiseProfile(&profile);
    engine.setBaseParameters(&baseFilterParameters);
    engine.setFilterSettings(&freq.settings);
    Image expected;
    ASSERT_TRUE(renderBandView(engine, source, 1, expected));
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(std::memcmp(freq.image->planes[p], expected.planes[p], 160 * 120), 0) << p;
    }
}

TEST_F(FreqImageTest, StoppedRunLeavesTheImageToBeComputed) {
    freq.setComponent(1);
    ASSERT_EQ(freq.startThread(), 1);
    log.names.clear();
    // The switch stops the worker and collects it inside the call.
    freq.setComponent(3);
    EXPECT_EQ(freq.worker, nullptr);
    EXPECT_EQ(freq.needsUpdate, 1);
    EXPECT_EQ(log.names, QStringList({"progress", "changed"}));
    ASSERT_EQ(freq.startThread(), 1);  // the destructor stops this one
}

}  // namespace
}  // namespace lumora
