/*
 * Drives a real editor window in tests: it paints a noisy frame into the task, opens the form on
 * it, sends it mouse events and waits for the task's worker. While a fixture lives, the dialog
 * hooks lead to its queues, so message boxes and file dialogs are recorded and answered from
 * there. open() has to come before the helpers that use form or page, as both are null until then.
 * A failed ASSERT leaves just the helper it stands in, so the test body goes on unless it checks
 * HasFatalFailure().
 */
#include "tests/ui/editor/support/ProfilePageFixture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <cmath>
#include <cstring>
#include <random>

#include "app/LumoraOptions.h"
#include "engine/NoiseProfile.h"
#include "imagefiles/ImageIO.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/CommonSidePanel.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/ProfilePage.h"
#include "ui/editor/ProfilePageSimpleSidePanel.h"
#include "ui/viewer/ProfilePageView.h"

namespace lumora::testing {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The noise-free value of one sample; plane must be 0 to 2, the bounds of flat. Outside the flat
// square the waves add at most 50 + 20 to 128 either way, so values stay within 58 to 198.
float picture(int plane, int x, int y) {
    if (x >= kFlatLeft && x < kFlatLeft + kFlatSide && y >= kFlatTop && y < kFlatTop + kFlatSide) {
        const float flat[3] = {134.0f, 126.0f, 118.0f};
        return flat[plane];
    }
    const double phase = 1.3 * plane;
    return float(128.0 + 50.0 * std::sin(kTwoPi * x / 48.0 + phase) * std::sin(kTwoPi * y / 40.0) +
                 20.0 * std::cos(kTwoPi * (x + y) / 150.0));
}

}  // namespace

void giveNoisyFrame(PXTask& task, int width, int height, uint32_t seed) {
    Image& image = *task.inputImage;
    ASSERT_TRUE(image.create(width, height, stUInt8, false, false, false));
    std::mt19937 rng(seed);
    std::normal_distribution<float> unit(0.0f, 1.0f);
    for (int plane = 0; plane < 3; ++plane) {
        auto* samples = static_cast<uint8_t*>(image.planes[plane]);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const float clean = picture(plane, x, y);
                // The variance is 0.05 * clean + 2: for the flat value 134 that is 8.7, a
                // deviation of about 2.95.
                const float sigma = std::sqrt(0.05f * clean + 2.0f);
                // Clamped before the conversion, since a value outside 0 to 255 would wrap round
                // in uint8_t.
                const float v = std::fmin(std::fmax(clean + sigma * unit(rng), 0.0f), 255.0f);
                samples[y * width + x] = uint8_t(std::lround(v));
            }
        }
    }
    // Taken after the last sample is written, so that the hash covers the finished picture.
    image.computeContentHash();
}

ProfilePageFixture::ProfilePageFixture(const char* suite) : environment_(suite) {
    DialogHooks hooks;
    hooks.messageBox = [this](const MessageBoxRequest& request) {
        messages.push_back(request);
        if (answers.empty()) return QMessageBox::Yes;
        const QMessageBox::StandardButton answer = answers.front();
        answers.pop_front();
        return answer;
    };
    hooks.fileDialog = [this](const FileDialogRequest& request) {
        fileDialogs.push_back(request);
        if (chosenFiles.empty()) return QString();
        const QString path = chosenFiles.front();
        chosenFiles.pop_front();
        return path;
    };
    savedHooks_ = setDialogHooks(hooks);
}

// The worker is stopped first, then the form goes while the task it points to still exists. The
// hooks are restored last, so a dialog asked for while the form closes still reaches the queues,
// and no hook keeps this fixture's address afterwards.
ProfilePageFixture::~ProfilePageFixture() {
    if (task.worker != nullptr) task.stopThread(true);
    form.reset();
    setDialogHooks(savedHooks_);
}

void ProfilePageFixture::open(int width, int height) {
    // With a width of 0 or less the task keeps the image it already has.
    if (width > 0) giveNoisyFrame(task, width, height);
    // The window keeps its size: the views show the frame at 100 %.
    if (lumoraOptions != nullptr) lumoraOptions->fitWindowToFrame = 0;
    form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
    page = static_cast<ProfilePage*>(form->pages[FiltrationTaskEditorForm::profilePageIndex]);
    form->show();
    QApplication::processEvents();
    // Larger than the offscreen screen, where the window opens fitted: set
    // once it shows.
    form->resize(1100, 760);
    QApplication::processEvents();
}

ProfilePageView& ProfilePageFixture::view() const {
    return *page->view;
}

void ProfilePageFixture::drag(QPointF from, QPointF to) {
    ProfilePageView& v = view();
    // sendEvent delivers at once, so each event is handled before the next is built. The scene
    // point is rounded to a whole viewport pixel.
    auto send = [&v](QEvent::Type type, QPointF scene, Qt::MouseButton button,
                     Qt::MouseButtons held) {
        const QPoint at = v.mapFromScene(scene);
        QMouseEvent event(type, at, v.viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(v.viewport(), &event);
    };
    send(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    const QPointF middle = (from + to) / 2;
    send(QEvent::MouseMove, middle, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    // In a release, the button let go is no longer among those held.
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

bool ProfilePageFixture::waitForProfileWork(int timeoutMs) {
    if (task.worker == nullptr) return true;
    QSignalSpy destroyed(&task, &PXTask::threadDestroyed);
    // The wait runs the event loop. The second look at worker covers a thread that ended without
    // the spy seeing its signal, so false means that the worker is still there after the timeout.
    return destroyed.wait(timeoutMs) || task.worker == nullptr;
}

void ProfilePageFixture::openWithProfile() {
    open();
    // The spy is in place before the build starts, so a quick finish is not missed. The 160 x 160
    // area at (392, 240) ends at (552, 400), well inside the flat square, which ends at (608,
    // 456).
    QSignalSpy built(&task, &PXTask::finishedBuildProfile);
    ASSERT_TRUE(task.buildProfile(task.inputImage, kFlatLeft + 40, kFlatTop + 40, 160, 160, 0));
    ASSERT_TRUE(built.wait(120000));
    ASSERT_TRUE(waitForProfileWork());
    QApplication::processEvents();
}

void ProfilePageFixture::giveCameraData() {
    const char exif[] = "II*\0camera";
    // Needs a profile in the task. sizeof counts all 11 bytes, the inner and the closing zero
    // included, where strlen would stop after 3.
    task.profile->exif.allocate(sizeof exif);
    std::memcpy(task.profile->exif.data, exif, sizeof exif);
}

void ProfilePageFixture::clickFileButton(FileButton button, const QString& path) {
    if (button == FileButton::saveCameraData) {
        QTabBar* bar = form->modeTabs->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(0).center());
        chosenFiles = {path};
        QTest::mouseDClick(page->simplePanel->deviceNameAndModeCaptionLabel, Qt::LeftButton,
                           Qt::ShiftModifier | Qt::AltModifier);
        QApplication::processEvents();
        return;
    }
    // Two flags pick the tab and the button: savePreset sets both, giving tab 1 and
    // presetSaveButton, while loadProfile sets neither, giving tab 0 and profileOpenButton.
    const bool preset = button == FileButton::loadPreset || button == FileButton::savePreset;
    const bool save = button == FileButton::saveProfile || button == FileButton::savePreset;
    QTabBar* bar = form->modeTabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(preset ? 1 : 0).center());
    QApplication::processEvents();
    QWidget* target = nullptr;
    if (preset) {
        const CommonEditorPage* preview = form->pages[FiltrationTaskEditorForm::previewPageIndex];
        QWidget* panel =
            preview->standardPanel->isVisible() ? preview->standardPanel : preview->advancedPanel;
        target = panel->findChild<QWidget*>(save ? "presetSaveButton" : "presetOpenButton");
        ASSERT_NE(target, nullptr);
    } else {
        target = save ? page->simplePanel->profileSaveButton : page->simplePanel->profileOpenButton;
    }
    // Set before the click, because the dialog hook takes the path while the click is handled;
    // assigning also drops paths left over from earlier.
    chosenFiles = {path};
    QTest::mouseClick(target, Qt::LeftButton);
    QApplication::processEvents();
}

}  // namespace lumora::testing
