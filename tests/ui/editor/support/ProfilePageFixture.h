#pragma once

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>

#include "app/PXTask.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "ui/viewer/DialogHooks.h"

namespace lumora {
class FiltrationTaskEditorForm;
class ProfilePage;
class ProfilePageView;
}  // namespace lumora

namespace lumora::testing {

// The flat region of the noisy test frame: 256 x 256 at (352, 200).
constexpr int kFlatLeft = 352, kFlatTop = 200, kFlatSide = 256;

// A smooth, textured 8-bit colour picture with one flat region, and on
// everything noise whose variance grows with the brightness (a x + b).
void giveNoisyFrame(PXTask& task, int width, int height, uint32_t seed = 5);

// The editor window on a task with the noisy frame, its profile page and
// answers for every message box and file dialog it opens.
class ProfilePageFixture : public ::testing::Test {
protected:
    explicit ProfilePageFixture(const char* suite = "ProfilePage");
    ~ProfilePageFixture() override;

    // Makes and shows the window on a width x height noisy frame.
    void open(int width = 800, int height = 600);
    ProfilePageView& view() const;
    // Mouse events on the main view's viewport, in image coordinates.
    void drag(QPointF from, QPointF to);
    // Builds from the current selection and waits for the worker.
    bool waitForProfileWork(int timeoutMs = 60000);
    // open(), then a profile built from the flat region.
    void openWithProfile();

    // The camera data is saved by a double click with Shift and Alt on the
    // "Device Name and Mode" caption of the profile tab.
    enum class FileButton { loadProfile, saveProfile, loadPreset, savePreset, saveCameraData };
    // Clicks the button with the mouse, on its tab, the file dialog
    // answering path.
    void clickFileButton(FileButton button, const QString& path);
    // Camera data in the profile, as a profile built from a camera's frame
    // has, for the camera data save.
    void giveCameraData();

    EditorEnvironment environment_;
    PXTask task;
    std::unique_ptr<FiltrationTaskEditorForm> form;
    ProfilePage* page = nullptr;
    // Every message box shown, and the answers handed out in turn (Yes when
    // the queue is empty).
    std::vector<MessageBoxRequest> messages;
    std::deque<QMessageBox::StandardButton> answers;
    // Paths the save and open dialogs return, in turn (empty: cancel).
    std::deque<QString> chosenFiles;
    std::vector<FileDialogRequest> fileDialogs;

private:
    DialogHooks savedHooks_;
};

}  // namespace lumora::testing
