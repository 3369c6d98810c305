/*
 * Gives editor tests a Qt application that keeps its settings and home below a fresh folder, and
 * the means to work its windows with simulated input. An EditorEnvironment has to live before
 * widgets are made, since its constructor brings up the application and its destructor takes it
 * down. Task helpers then fill in a frame and a built profile, and the modal helpers act from
 * inside a running event loop. Failures are reported through gtest within the helpers, so a failed
 * ASSERT leaves the helper early while the calling test goes on.
 */
#include "tests/ui/editor/support/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/ApplicationStartup.h"
#include "app/BinarySettings.h"
#include "app/PXTask.h"
#include "app/QtApplication.h"
#include "app/SettingsStores.h"
#include "engine/NoiseProfile.h"
#include "imagefiles/ImageIO.h"
#include "tests/app/support/OffscreenLeakSuppression.h"
#include "tests/support/TestFolder.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/DialogHooks.h"
#include "ui/viewer/WidgetHelpers.h"

namespace lumora::testing {

namespace {

QString freshFolder(const char* suite) {
    return QString::fromStdString(testing_support::freshTestFolder(suite).string());
}

}  // namespace

// The order matters: the paths and variables are set first, beforeStart may then change them, and
// only after that does the application start and read them. The old HOME is taken in the
// initializer list, before the body overwrites it.
EditorEnvironment::EditorEnvironment(const char* suite,
                                     const std::function<void(const QString&)>& beforeStart)
    : root_(freshFolder(suite)), savedHome_(qgetenv("HOME")) {
    // Qt picks its platform plugin when the application object is constructed, so this must come
    // before ensureQApplication. A platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // setPath affects only QSettings objects created afterwards, so both scopes are redirected
    // before the start-up opens its stores.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root_ + "/user");
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, root_ + "/machine");
    qputenv("HOME", (root_ + "/home").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root_ + "/home/data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root_ + "/home/config").toLocal8Bit());
    if (beforeStart) beforeStart(root_);
    addApplicationOwner();
    ensureQApplication();
    QApplication::setFont(defaultApplicationFont());
}

// Undoes the constructor in reverse: the application goes before its owner, and the environment
// variables change only once the application has been released.
EditorEnvironment::~EditorEnvironment() {
    releaseQApplication();
    removeApplicationOwner();
    qputenv("HOME", savedHome_);
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CONFIG_HOME");
}

void giveTaskFrame(PXTask& task, int width, int height) {
    Image& image = *task.inputImage;
    // The ASSERT returns from this function only. A caller that must not run without a frame has
    // to check for a fatal failure itself.
    ASSERT_TRUE(image.create(width, height, stUInt8, false, false, false));
    for (int plane = 0; plane < 3; ++plane) {
        auto* samples = static_cast<uint8_t*>(image.planes[plane]);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Rows lie width samples apart, without padding. The cast keeps the low eight
                // bits: in a 320 by 240 frame the last sample of plane 2 is 254 + 63 + 80 = 397,
                // stored as 141.
                samples[y * width + x] = uint8_t((x * 255 / width + y * 64 / height + plane * 40));
            }
        }
    }
    // Comes after the last sample is written, so that the hash belongs to the finished gradient.
    image.computeContentHash();
}

void markProfileBuilt(PXTask& task) {
    task.profile->analysis.built = 1;
}

// Swaps the script in as the modal loop hook, blocks in runModal until the window closes, then
// puts the earlier hook back so that later windows do not run this script. The cast in the hook
// requires that the window opened is a FiltrationTaskEditorForm.
void runModalWithScript(FiltrationTaskEditorForm& form,
                        std::function<void(FiltrationTaskEditorForm&)> script, int timeoutMs) {
    auto previous = BaseFiltrationTaskEditorForm::setModalLoopHook(
        [script](BaseFiltrationTaskEditorForm& window) {
            script(static_cast<FiltrationTaskEditorForm&>(window));
        });
    QTimer guard;
    guard.setSingleShot(true);
    // Fires from within the window's own event loop, which it ends so that runModal can return.
    // The timer is a local, so a window closed in time takes the pending time-out away with it.
    QObject::connect(&guard, &QTimer::timeout, &form, [&form] {
        ADD_FAILURE() << "the window was still open at the time-out";
        form.eventLoop->exit(0);
    });
    guard.start(timeoutMs);
    form.setWindowModality(Qt::ApplicationModal);
    form.runModal();
    BaseFiltrationTaskEditorForm::setModalLoopHook(std::move(previous));
}

QString artefactPath(const QString& fileName) {
#ifdef LUMORA_ARTEFACT_DIR
    const QString dir = QStringLiteral(LUMORA_ARTEFACT_DIR);
#else
    const QString dir =
        QString::fromStdString((lumora::testing_support::testTempRoot() / "artefacts").string());
#endif
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + fileName;
}

bool fitsIn(const QLabel& label, const QString& text) {
    // A negative indent is QLabel's automatic setting and counts as 0 here. A contents width of
    // 100 with margin 2 and indent -1 leaves 96 pixels; a line of exactly 96 fits, one of 97 does
    // not.
    const int room =
        label.contentsRect().width() - 2 * label.margin() - std::max(label.indent(), 0);
    for (const QString& line : text.split('\n')) {
        if (label.fontMetrics().horizontalAdvance(line) > room) return false;
    }
    return true;
}

// The count lets a caller tell a pass from a run in which no label qualified. A label is counted
// once per slider end, so 2 sliders and 3 labels that stay visible give 12.
int expectLabelsFitAtEverySlidersEnds(QWidget& top, const std::string& where) {
    int checked = 0;
    for (QSlider* slider : top.findChildren<QSlider*>()) {
        if (!slider->isVisible() || !slider->isEnabled()) continue;
        const int before = slider->value();
        for (const Qt::Key end : {Qt::Key_Home, Qt::Key_End}) {
            QTest::keyClick(slider, end);
            // Lets queued updates to label texts and layout happen before anything is measured.
            QApplication::processEvents();
            for (const QLabel* label : top.findChildren<QLabel*>()) {
                // Wrapped labels may continue on another line, and a text with '<' may be markup,
                // whose tags would be measured as if they were shown. Neither suits a width check
                // by line.
                if (!label->isVisible() || label->wordWrap() || label->text().isEmpty() ||
                    label->text().contains('<')) {
                    continue;
                }
                ++checked;
                EXPECT_TRUE(fitsIn(*label, label->text()))
                    << where << ": " << slider->objectName().toStdString() << " at "
                    << (end == Qt::Key_Home ? "its start" : "its end") << ", "
                    << label->objectName().toStdString() << " \"" << label->text().toStdString()
                    << "\" in " << label->width();
            }
        }
        slider->setValue(before);
        QApplication::processEvents();
    }
    return checked;
}

std::string underTheSidePanelBar(QWidget& top, int* scrolled) {
    std::string covered;
    for (const QScrollArea* area : top.findChildren<QScrollArea*>("sidePanelScrollArea")) {
        const QScrollBar* bar = area->verticalScrollBar();
        if (!area->isVisible() || !bar->isVisible()) continue;
        // Adds to the caller's number, which must therefore be initialized before the call.
        ++*scrolled;
        // Where the bar begins, in the panel's viewport.
        const int barLeft = area->viewport()->mapFromGlobal(bar->mapToGlobal(QPoint(0, 0))).x();
        for (const QWidget* shown : area->widget()->findChildren<QWidget*>()) {
            if (!shown->isVisibleTo(area)) continue;
            // The bar is not a child of the viewport, so both positions go through global
            // coordinates to become comparable.
            const QPoint at = area->viewport()->mapFromGlobal(shown->mapToGlobal(QPoint(0, 0)));
            // With the bar starting at 300, a widget at 250 that is 50 wide just touches it and
            // passes; at 51 wide it is covered.
            if (at.x() + shown->width() > barLeft) {
                // The blank is added even for a widget without an object name, so the result is
                // still not empty.
                covered += shown->objectName().toStdString() + " ";
            }
        }
    }
    return covered;
}

// A fatal gtest failure inside check leaves only check, so the other theme is still tried and the
// normal theme still comes back.
void inEveryTheme(const std::function<void(bool reduced)>& check) {
    ApplicationStylist* stylist = ApplicationStylist::instance();
    ASSERT_NE(stylist, nullptr);
    for (const bool reduced : {false, true}) {
        if (reduced) {
            stylist->applyReducedBrightnessTheme(0.2f);
        } else {
            stylist->applyNormalTheme();
        }
        check(reduced);
    }
    stylist->applyNormalTheme();
}

void saveMessageBoxShot(const MessageBoxRequest& request, const QString& fileName) {
    // Shown with show rather than exec, so no modal loop starts and nobody has to answer. The box
    // goes away at the end of the function.
    QMessageBox box(request.icon, request.caption, request.text, request.buttons);
    box.show();
    // The box takes its size from its fitted text a round of events or two
    // after it shows.
    for (int round = 0; round < 3; ++round) QApplication::processEvents();
    EXPECT_TRUE(box.grab().save(artefactPath(fileName))) << fileName.toStdString();
}

void clickMenuEntry(FiltrationTaskEditorForm& form, QMenu& menu, QAction& entry) {
    QMenuBar* bar = form.mainMenu;
    // On a loaded machine the bar may still be closing the last menu when
    // the click comes: the menu is clicked open again until it shows.
    for (int attempt = 0; attempt < 5 && !menu.isVisible(); ++attempt) {
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                          bar->actionGeometry(menu.menuAction()).center());
        // Returns as soon as the menu shows, or after a second; five attempts therefore wait about
        // five seconds at most.
        QTest::qWaitFor([&menu] { return menu.isVisible(); }, 1000);
    }
    ASSERT_TRUE(menu.isVisible()) << menu.title().toStdString();
    QTest::mouseClick(&menu, Qt::LeftButton, Qt::NoModifier, menu.actionGeometry(&entry).center());
    QApplication::processEvents();
}

// Polls every 10 ms, because a modal window blocks the code that opened it and only its event loop
// still runs. The timer is a member, so its destruction ends the connection that captures this.
NextWindowOnTop::NextWindowOnTop(std::function<void(QWidget&)> inspect)
    : inspect_(std::move(inspect)) {
    poll_.setInterval(10);
    QObject::connect(&poll_, &QTimer::timeout, [this] {
        QWidget* modal = watch_.windowOnTop();
        if (modal == nullptr) return;
        // Stopped before events are processed, since another tick in there or during inspect would
        // call inspect a second time.
        poll_.stop();
        seen_ = true;
        QApplication::processEvents();
        // Becomes null if inspect causes the window to be deleted, which the plain pointer would
        // not show.
        const QPointer<QWidget> shown = modal;
        inspect_(*modal);
        // A second answer would overwrite the one inspect gave.
        if (shown != nullptr && shown->isVisible()) QTest::keyClick(shown, Qt::Key_Escape);
    });
    poll_.start();
}

// Offers a buffer of 64 bytes and treats a size of zero or less as no record. The user store must
// already be open.
QByteArray keptRecord(const QString& name) {
    char bytes[64] = {};
    const int size = readBinarySetting(*userSettings, name, bytes, sizeof bytes);
    return size > 0 ? QByteArray(bytes, size) : QByteArray();
}

void forgetRecord(const QString& name) {
    QSettings binary(binarySettingsPath(*userSettings), QSettings::IniFormat);
    binary.remove(name);
    // Writes the removal to the file now instead of leaving it to a later flush.
    binary.sync();
}

}  // namespace lumora::testing
