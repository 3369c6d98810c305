/*
 * Checks how a window's place is kept as a small binary record and put back on a window. The tests
 * either save a window and read the bytes, or store hand-made bytes and restore from them, all
 * against a temporary store. A full record is five 16-bit fields: maximised flag, x and y of the
 * frame's corner, client width and height. Where a record cannot be used, the window keeps its own
 * size in the centre of the primary screen, and is still maximised if the flag says so.
 */
#include "app/WindowGeometry.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QWidget>

#include "app/BinarySettings.h"
#include "tests/app/support/QtTestSupport.h"

namespace lumora {
namespace {

class WindowGeometryTest : public ::testing::Test {
protected:
    void SetUp() override {
        store->setValue("StartCount", 1);  // the store's file now exists
        window.setGeometry(40, 30, 320, 240);
    }

    // Where the fallback puts a 320 x 240 window on the primary screen.
    QPoint centred() const {
        // On an 800 x 600 area at the origin this gives (240, 180). The frame is left out of the
        // sum, though the result is compared with pos(), the frame's corner.
        const QRect a = QGuiApplication::primaryScreen()->availableGeometry();
        return {a.left() + (a.width() - 320) / 2, a.top() + (a.height() - 240) / 2};
    }

    // Builds a record low byte first whatever the machine's own order: 700 is 0x02BC and is stored
    // as BC 02. The ASSERT leaves only this helper, so the calling test goes on after a failed
    // write.
    void storeBytes(const char* name, std::initializer_list<int16_t> fields) {
        std::vector<uint8_t> bytes;
        for (int16_t f : fields) {
            bytes.push_back(uint8_t(f & 0xFF));
            bytes.push_back(uint8_t(uint16_t(f) >> 8));
        }
        ASSERT_TRUE(writeBinarySetting(*store, name, bytes.data(), int(bytes.size())));
    }

    // The order of these members matters: a QWidget needs the application from its construction to
    // its destruction, and the store is opened through temp.
    testing::ScopedApplication app;
    testing::TemporarySettings temp{"WindowGeometryTest"};
    std::unique_ptr<QSettings> store = temp.userStore();
    QWidget window;
};

// A read tells three outcomes apart: the number of bytes, 0 for a value that is not there, and -1
// when the store does not exist yet or the buffer is too small. Six bytes into room for five is
// refused, not cut short.
TEST_F(WindowGeometryTest, BinaryValuesFollowTheRegistryConventions) {
    auto fresh =
        std::make_unique<QSettings>(temp.root() + "/none/never.conf", QSettings::IniFormat);
    char buffer[10] = {};
    EXPECT_EQ(readBinarySetting(*fresh, "JobWin", buffer, 10), -1);  // no key yet
    EXPECT_FALSE(writeBinarySetting(*fresh, "JobWin", buffer, 10));

    EXPECT_EQ(readBinarySetting(*store, "JobWin", buffer, 10), 0);  // no value
    const char data[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(writeBinarySetting(*store, "JobWin", data, 6));
    EXPECT_EQ(readBinarySetting(*store, "JobWin", buffer, 10), 6);
    EXPECT_EQ(QByteArray(buffer, 6), QByteArray(data, 6));
    EXPECT_EQ(readBinarySetting(*store, "JobWin", buffer, 5), -1);  // does not fit
}

// Window records are kept beside the user's store, in a file of the store's
// name with ".binary.conf" for ".conf": what an earlier run kept there is
// found, and what this run keeps goes there.
TEST_F(WindowGeometryTest, RecordsAreKeptInTheFileBesideTheStore) {
    const QString beside =
        QFileInfo(store->fileName()).absolutePath() + "/Lumora AVX 64.binary.conf";
    ASSERT_TRUE(store->fileName().endsWith("/Lumora AVX 64.conf"))
        << store->fileName().toStdString();
    {
        // The block ends this object's life before the read below, since QSettings writes out
        // pending values when destroyed.
        QSettings earlier(beside, QSettings::IniFormat);
        earlier.setValue("JobWin", QByteArray("\x01\x02\x03\x04", 4));
    }
    char buffer[10] = {};
    ASSERT_EQ(readBinarySetting(*store, "JobWin", buffer, 10), 4);
    EXPECT_EQ(QByteArray(buffer, 4), QByteArray("\x01\x02\x03\x04", 4));

    const char data[2] = {7, 8};
    ASSERT_TRUE(writeBinarySetting(*store, "ProfileViewWin", data, 2));
    EXPECT_EQ(QSettings(beside, QSettings::IniFormat).value("ProfileViewWin").toByteArray(),
              QByteArray(data, 2));
}

TEST_F(WindowGeometryTest, RecordsAreLittleEndianSixteenBitFields) {
    window.move(-3, 300);
    ASSERT_TRUE(saveWindowGeometry(*store, "JobWin", &window));
    uint8_t bytes[10];
    ASSERT_EQ(readBinarySetting(*store, "JobWin", bytes, 10), 10);
    // Pair by pair: flag 0, x -3 as FFFD, y 300 as 012C, width 320 as 0140, height 240 as 00F0.
    const uint8_t expected[10] = {0, 0, 0xFD, 0xFF, 0x2C, 0x01, 0x40, 0x01, 0xF0, 0x00};
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(bytes), 10),
              QByteArray(reinterpret_cast<const char*>(expected), 10));

    // A position record is x and y alone, 4 bytes; a size record is the flag, width and height, 6
    // bytes.
    ASSERT_TRUE(saveWidgetPosition(*store, "ProfileViewWin", &window));
    ASSERT_TRUE(saveWindowSize(*store, "DetectBestParametersDialog", &window));
    EXPECT_EQ(readBinarySetting(*store, "ProfileViewWin", bytes, 10), 4);
    EXPECT_EQ(readBinarySetting(*store, "DetectBestParametersDialog", bytes, 10), 6);
}

TEST_F(WindowGeometryTest, GeometryRoundTripsOntoAVisibleScreen) {
    window.setGeometry(100, 50, 300, 200);
    ASSERT_TRUE(saveWindowGeometry(*store, "JobWin", &window));
    QWidget other;
    // Starts at another place and size, so a restore that did nothing would fail the checks.
    other.setGeometry(0, 0, 320, 240);
    restoreWindowGeometry(*store, "JobWin", &other, false);
    EXPECT_EQ(other.pos(), QPoint(100, 50));
    EXPECT_EQ(other.size(), QSize(300, 200));
}

// A maximised record keeps the place the window returns to: restored, the
// window is maximised, and leaving that state takes it back there.
TEST_F(WindowGeometryTest, MaximisedRecordMaximisesOverItsKeptPlace) {
    storeBytes("JobWin", {1, 5, 6, 700, 500});
    restoreWindowGeometry(*store, "JobWin", &window, false);
    EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
    window.show();
    QApplication::processEvents();
    EXPECT_NE(window.size(), QSize(700, 500));
    window.showNormal();
    // The return to the kept place may take more than one round of events, so it is waited for, up
    // to two seconds.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window.frameGeometry().topLeft() == QPoint(5, 6); }, 2000));
    EXPECT_EQ(window.size(), QSize(700, 500));
}

// Closed maximised, a window keeps its place out of that state, with the
// flag; a record of either kind comes back the same.
TEST_F(WindowGeometryTest, SavedWhileMaximisedKeepsThePlaceUnderIt) {
    window.show();
    QApplication::processEvents();
    window.setGeometry(60, 50, 400, 300);
    // Taken before maximising, as afterwards the frame is elsewhere; this is the corner the
    // records must hold.
    const QPoint corner = window.frameGeometry().topLeft();
    QApplication::processEvents();
    window.showMaximized();
    QApplication::processEvents();
    ASSERT_NE(window.size(), QSize(400, 300));
    ASSERT_TRUE(saveWindowGeometry(*store, "JobWin", &window));
    ASSERT_TRUE(saveWindowSize(*store, "DetectBestParametersDialog", &window));
    ASSERT_TRUE(saveWidgetPosition(*store, "ProfileViewWin", &window));
    int16_t geometry[5] = {};
    ASSERT_EQ(readBinarySetting(*store, "JobWin", geometry, sizeof geometry), 10);
    EXPECT_EQ(QVector<int16_t>(geometry, geometry + 5),
              QVector<int16_t>({1, int16_t(corner.x()), int16_t(corner.y()), 400, 300}));
    int16_t size[3] = {};
    ASSERT_EQ(readBinarySetting(*store, "DetectBestParametersDialog", size, sizeof size), 6);
    EXPECT_EQ(QVector<int16_t>(size, size + 3), QVector<int16_t>({1, 400, 300}));
    int16_t position[2] = {};
    ASSERT_EQ(readBinarySetting(*store, "ProfileViewWin", position, sizeof position), 4);
    EXPECT_EQ(QPoint(position[0], position[1]), corner);
}

// A record that is unusable for its place, not its flag, still maximises:
// the window was closed maximised and opens so, over the centred place.
TEST_F(WindowGeometryTest, UnusableRecordsCentreTheWindowAtItsSize) {
    struct Case {
        const char* what;
        std::vector<int16_t> fields;
        bool ignore;
        bool maximised;
    };
    // An empty field list stores nothing. The usable size is 640 x 480, unlike the window's 320 x
    // 240, so a size wrongly taken from a record would show.
    const Case cases[] = {
        {"screen no longer attached", {0, 5000, 5000, 640, 480}, false, false},
        {"short record", {0, 10}, false, false},
        {"ignored record", {0, 10, 10, 640, 480}, true, false},
        {"no record", {}, false, false},
        {"maximised, its place on a screen no longer attached",
         {1, 5000, 5000, 640, 480},
         false,
         true},
        {"maximised, no width", {1, 10, 10, 0, 480}, false, true},
        {"maximised, a negative height", {1, 10, 10, 640, -480}, false, true},
        {"maximised, ignored record", {1, 10, 10, 640, 480}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes;
        for (int16_t f : c.fields) {
            bytes.push_back(uint8_t(f & 0xFF));
            bytes.push_back(uint8_t(uint16_t(f) >> 8));
        }
        const QString name = QString("Win%1").arg(&c - cases);
        // The case's index makes its name, Win0 onwards, so no case reads a record left by
        // another; the case without a record finds none under Win3.
        if (!bytes.empty()) writeBinarySetting(*store, name, bytes.data(), int(bytes.size()));
        // A window of its own: one a case before maximised is framed otherwise.
        QWidget opened;
        opened.setGeometry(40, 30, 320, 240);
        restoreWindowGeometry(*store, name, &opened, c.ignore);
        EXPECT_EQ(opened.isMaximized(), c.maximised);
        // Holds for the maximised cases too: the window is never shown, so its geometry is still
        // the place under that state.
        EXPECT_EQ(opened.pos(), centred());
        EXPECT_EQ(opened.size(), QSize(320, 240));
    }
}

// One window goes through all three steps, so each expected rectangle builds on the last: the
// position leaves 320 x 240 alone, then the size leaves (120, 80) alone.
TEST_F(WindowGeometryTest, PositionAndSizeRecordsApplyTheirOwnPart) {
    storeBytes("ProfileViewWin", {120, 80});
    restoreWidgetPosition(*store, "ProfileViewWin", &window, false);
    EXPECT_EQ(window.geometry(), QRect(120, 80, 320, 240));

    storeBytes("DetectBestParametersDialog", {0, 400, 300});
    restoreWindowSize(*store, "DetectBestParametersDialog", &window);
    EXPECT_EQ(window.geometry(), QRect(120, 80, 400, 300));

    storeBytes("Short", {0, 400});
    restoreWindowSize(*store, "Short", &window);  // not exactly 6 bytes: nothing
    EXPECT_EQ(window.geometry(), QRect(120, 80, 400, 300));
}

}  // namespace
}  // namespace lumora
