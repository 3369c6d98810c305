// The reader's entry points: dispatch by extension, result codes, file
// times, metadata life cycle and the saved-marker list.
#include "imagefiles/ImageIO.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>

#include "imagefiles/ImageIOTestSupport.h"

namespace lumora {
namespace {

using namespace imageiotest;
using tifftest::writeFile;

TEST(ImageFileTypeTest, FileExtensionIsTheTextAfterTheLastDot) {
    EXPECT_STREQ(fileExtension("a/b.tar.JPG"), "JPG");
    EXPECT_STREQ(fileExtension("pictures.d/photo"), "d/photo");
    EXPECT_STREQ(fileExtension("photo."), "");
    const char* name = "photo";
    EXPECT_EQ(fileExtension(name), name + 5);
}

class ImageIOTest : public TempDirTest {
protected:
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        writeFile(path(name), bytes);
        return path(name);
    }
    void expectEmpty() const {
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(image.height, 0);
        EXPECT_EQ(image.planes[0], nullptr);
        EXPECT_FALSE(image.allocated);
        EXPECT_FALSE(image.headerOnly);
        EXPECT_EQ(image.fileType, iftNone);
        EXPECT_FALSE(image.hasFileTimes);
    }

    ImageIO image;
};

TEST_F(ImageIOTest, NewImageHasDefaultMetadata) {
    EXPECT_EQ(image.xDpi, 72.0f);
    EXPECT_EQ(image.yDpi, 72.0f);
    EXPECT_EQ(image.quality, 75);
    EXPECT_EQ(image.fileType, iftNone);
    EXPECT_EQ(image.markers.count, 0);
    EXPECT_EQ(image.exifDirectory, nullptr);
    EXPECT_EQ(image.cameraInfo.valid, 0);
    EXPECT_EQ(image.abortRequested.load(), 0);
    EXPECT_EQ(image.width, 0);
}

// The extension picks the reader, case-insensitively; the file's content
// does not.
TEST_F(ImageIOTest, ExtensionPicksTheReader) {
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t result;
        ImageFileType type;
    } cases[] = {
        {"a.BMP", tinyBmp(), iorSuccess, iftBmp},
        {"a.JPG", tinyJpeg(), iorSuccess, iftJpeg},
        {"a.jpe", tinyJpeg(), iorSuccess, iftJpeg},
        {"a.Jpeg", tinyJpeg(), iorSuccess, iftJpeg},
        {"a.tif", tinyTiff(), iorSuccess, iftTiff},
        {"a.TIFF", tinyTiff(), iorSuccess, iftTiff},
        {"bmp.jpg", tinyBmp(), iorJpegFailed, iftNone},
        {"jpeg.bmp", tinyJpeg(), iorBmpFailed, iftNone},
        {"bmp.tif", tinyBmp(), iorTiffFailed, iftNone},
        {"a.gif", tinyBmp(), iorUnsupportedExtension, iftNone},
        {"noextension", tinyBmp(), iorUnsupportedExtension, iftNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = write(c.name, c.bytes);
        EXPECT_EQ(image.load(file.c_str(), false, true).code, c.result);
        EXPECT_EQ(image.fileType, c.type);
        EXPECT_EQ(image.width, c.result == iorSuccess ? 2 : 0);
        EXPECT_EQ(image.hasFileTimes, c.result == iorSuccess);
    }
    // A dot only in a folder name: the extension is the rest of the path.
    std::filesystem::create_directory(path("folder.bmp"));
    const std::string inFolder = path("folder.bmp/picture");
    writeFile(inFolder, tinyBmp());
    EXPECT_EQ(image.load(inFolder.c_str(), false, true).code, iorUnsupportedExtension);
}

TEST_F(ImageIOTest, LoadedPixelsOfEachKind) {
    ASSERT_EQ(image.load(write("a.bmp", tinyBmp()).c_str(), false, true).code, iorSuccess);
    EXPECT_EQ(interleaved8(image), (std::vector<uint8_t>{255, 0, 0, 0, 0, 255}));
    ASSERT_EQ(image.load(write("a.jpg", tinyJpeg()).c_str(), false, true).code, iorSuccess);
    EXPECT_EQ(interleaved8(image), (std::vector<uint8_t>{0x16, 0xE9}));
    ASSERT_EQ(image.load(write("a.tif", tinyTiff()).c_str(), false, true).code, iorSuccess);
    EXPECT_EQ(interleaved8(image), (std::vector<uint8_t>{0x10, 0xF0}));
}

// PNG is known but has no reader: an empty image, read successfully.
TEST_F(ImageIOTest, PngGivesAnEmptySuccess) {
    ASSERT_EQ(image.load(write("a.png", {1, 2, 3}).c_str(), false, true).code, iorSuccess);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.planes[0], nullptr);
    EXPECT_EQ(image.fileType, iftNone);
    EXPECT_TRUE(image.hasFileTimes);
}

TEST_F(ImageIOTest, MissingFilesGiveResultOne) {
    ASSERT_EQ(image.load(write("a.bmp", tinyBmp()).c_str(), false, true).code, iorSuccess);
    EXPECT_EQ(image.load(nullptr, false, true).code, iorNoFile);
    expectEmpty();
    ASSERT_EQ(image.load(path("a.bmp").c_str(), false, true).code, iorSuccess);
    EXPECT_EQ(image.readInfo(path("missing.bmp").c_str(), true).code, iorNoFile);
    expectEmpty();
}

// Root reads any file, so the unreadable case runs in a child that drops to
// an unprivileged user first.
TEST_F(ImageIOTest, UnreadableFileGivesResultTwo) {
    const std::string file = write("locked.bmp", tinyBmp());
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    chmod(dir.c_str(), 0755);
    constexpr int kCannotDropPrivileges = 100;
    constexpr int kFolderNotReachable = 101;
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (getuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(kCannotDropPrivileges);
        if (access(file.c_str(), F_OK) != 0) _exit(kFolderNotReachable);
        ImageIO reader;
        const int32_t code = reader.load(file.c_str(), false, true).code;
        _exit(code == iorCannotRead && reader.width == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotDropPrivileges || WEXITSTATUS(status) == kFolderNotReachable)
        GTEST_SKIP() << "cannot make a file unreadable here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A named pipe or a folder with an image extension exists but holds no file
// to read: result 2 at once, without waiting for a writer.
TEST_F(ImageIOTest, NamedPipeAndFolderGiveResultTwoWithoutWaiting) {
    ASSERT_EQ(mkfifo(path("pipe.bmp").c_str(), 0600), 0);
    std::filesystem::create_directory(path("folder.jpg"));
    for (const char* name : {"pipe.bmp", "folder.jpg"}) {
        SCOPED_TRACE(name);
        const std::string file = path(name);
        auto reading = std::async(std::launch::async, [file] {
            ImageIO reader;
            return reader.load(file.c_str(), false, true).code;
        });
        const bool finished =
            reading.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!finished) {
            // Releases a reader blocked in open(), so that a failure ends.
            const int writer = open(file.c_str(), O_WRONLY);
            if (writer >= 0) close(writer);
        }
        EXPECT_EQ(reading.get(), iorCannotRead);
        EXPECT_TRUE(finished);
    }
}

TEST_F(ImageIOTest, FileTimesComeFromTheFile) {
    const std::string file = write("a.tif", tinyTiff());
    const struct timespec times[2] = {{1000000000, 500}, {1600000000, 123456700}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_EQ(image.readInfo(file.c_str(), true).code, iorSuccess);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);  // reading may have moved the access time
    EXPECT_TRUE(image.hasFileTimes);
    EXPECT_EQ(image.lastAccessTime,
              fileTimeFromUnix(info.st_atim.tv_sec, static_cast<uint32_t>(info.st_atim.tv_nsec)));
    EXPECT_EQ(image.lastWriteTime, 132444736001234567u);
    EXPECT_NE(image.creationTime, 0u);
    EXPECT_EQ(fileTimeFromUnix(0, 0), 116444736000000000u);
}

// Every read starts from nothing: metadata of an earlier file does not
// survive, and the header-only and loaded states follow the call.
TEST_F(ImageIOTest, EachReadReplacesTheEarlierState) {
    const std::string jpeg = write("a.jpg", tinyJpeg());
    ASSERT_EQ(image.load(jpeg.c_str(), false, true).code, iorSuccess);
    EXPECT_TRUE(image.allocated);
    EXPECT_GT(image.markers.count, 0);

    ASSERT_EQ(image.readInfo(write("a.tif", tinyTiff()).c_str(), true).code, iorSuccess);
    EXPECT_EQ(image.markers.count, 0);
    EXPECT_TRUE(image.headerOnly);
    EXPECT_FALSE(image.allocated);
    EXPECT_EQ(image.planes[0], nullptr);
    EXPECT_NE(image.exifDirectory, nullptr);

    ASSERT_EQ(image.load(write("a.bmp", tinyBmp()).c_str(), false, true).code, iorSuccess);
    EXPECT_EQ(image.exifDirectory, nullptr);
    EXPECT_EQ(image.cameraInfo.valid, 0);
    EXPECT_FALSE(image.headerOnly);
    EXPECT_TRUE(image.allocated);
}

TEST_F(ImageIOTest, ResetMetadataKeepsPixelsAndClearDropsThem) {
    ASSERT_EQ(image.load(write("a.jpg", tinyJpeg()).c_str(), false, true).code, iorSuccess);
    image.xDpi = 10;
    image.quality = 90;
    image.resetMetadata();
    EXPECT_EQ(image.xDpi, 72.0f);
    EXPECT_EQ(image.quality, 75);
    EXPECT_EQ(image.markers.count, 0);
    EXPECT_EQ(image.fileType, iftNone);
    EXPECT_FALSE(image.hasFileTimes);
    EXPECT_EQ(image.width, 2);
    EXPECT_NE(image.planes[0], nullptr);

    image.clear();
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.planes[0], nullptr);
    EXPECT_FALSE(image.allocated);
}

TEST_F(ImageIOTest, CopyMetadataTakesCameraDataOnlyWhenValid) {
    ImageIO source;
    ASSERT_EQ(source.load(write("a.tif", tinyTiff()).c_str(), false, true).code, iorSuccess);
    source.xDpi = 300;
    source.yDpi = 150;
    source.quality = 90;
    source.cameraInfo.iso = 800;
    source.cameraInfo.hasIso = 1;

    ASSERT_EQ(image.load(write("a.bmp", tinyBmp()).c_str(), false, true).code, iorSuccess);
    image.copyMetadataFrom(source);
    EXPECT_EQ(image.cameraInfo.iso, 0);  // source's record is not valid
    EXPECT_EQ(image.cameraInfo.hasIso, 0);
    EXPECT_EQ(image.xDpi, 300.0f);
    EXPECT_EQ(image.yDpi, 150.0f);
    EXPECT_EQ(image.quality, 90);
    EXPECT_EQ(image.fileType, iftTiff);
    EXPECT_EQ(image.hasFileTimes, 1);
    EXPECT_EQ(image.lastWriteTime, source.lastWriteTime);
    EXPECT_EQ(image.width, 0);  // cleared: no pixels, size or directory copied
    EXPECT_EQ(image.planes[0], nullptr);
    EXPECT_EQ(image.exifDirectory, nullptr);

    source.cameraInfo.valid = 1;
    image.copyMetadataFrom(source);
    EXPECT_EQ(image.cameraInfo.iso, 800);
}

// An abort request set before a read that resets it has no effect; a
// request is cleared after every dispatched read but survives one that
// finds no file.
TEST_F(ImageIOTest, AbortRequestLifecycle) {
    const std::string file = write("a.bmp", tinyBmp());
    image.abortRequested = 1;
    EXPECT_EQ(image.load(path("missing.bmp").c_str(), false, false).code, iorNoFile);
    EXPECT_EQ(image.abortRequested.load(), 1);
    EXPECT_EQ(image.readInfo(file.c_str(), false).code, iorAborted);
    EXPECT_TRUE(image.headerOnly);
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.abortRequested.load(), 0);
    image.abortRequested = 1;
    EXPECT_EQ(image.load(file.c_str(), false, true).code, iorSuccess);
    // A failing reader reports its own code even when an abort was requested.
    image.abortRequested = 1;
    EXPECT_EQ(image.load(write("b.bmp", {'B'}).c_str(), false, false).code, iorBmpFailed);
}

TEST(JpegMarkerListTest, AppendFindAndClear) {
    JpegMarkerList list;
    const uint8_t exif[] = {'E', 'x'};
    EXPECT_TRUE(list.append(0xE0, exif, 0));
    EXPECT_TRUE(list.append(0xE1, exif, 2));
    EXPECT_TRUE(list.append(0xE1, exif, 1));
    const JpegMarker* found = list.find(0xE1);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, &list.entries[1]);
    EXPECT_EQ(found->length, 2u);
    EXPECT_EQ(std::memcmp(found->data, exif, 2), 0);
    EXPECT_EQ(list.find(0xFE), nullptr);
    for (int i = 3; i < JpegMarkerList::kCapacity; ++i) EXPECT_TRUE(list.append(0xFE, exif, 1));
    EXPECT_FALSE(list.append(0xFE, exif, 1));
    list.clear();
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.entries[0].data, nullptr);
    EXPECT_EQ(list.find(0xE0), nullptr);
}

}  // namespace
}  // namespace lumora
