// The box of a refused save under a real window manager (Xvfb and openbox):
// for every save the window offers (profile, preset, camera data) it opens
// framed, over the window, as the window's own dialog; never at the
// screen's corner.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <string>

#include "tests/app/support/ModalLoopWatch.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/editor/support/FramedDisplay.h"
#include "tests/ui/editor/support/ProfilePageFixture.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/viewer/DialogHooks.h"

namespace lumora {
namespace {

TEST(SaveBoxPlaceOnAFramedDisplay, RunsAtScale1) {
    if (testing::onFramedDisplay()) GTEST_SKIP() << "this is the run on the display";
    testing::FramedDisplay display(QSize(1920, 1200));
    if (display.missingPrograms()) GTEST_SKIP() << display.why().toStdString();
    ASSERT_FALSE(display.name().isEmpty()) << display.why().toStdString();
    EXPECT_EQ(display.runSelf("SaveBoxPlace.*", {QStringLiteral("QT_SCALE_FACTOR=1")}), 0);
}

class SaveBoxPlace : public testing::ProfilePageFixture {
protected:
    SaveBoxPlace() : ProfilePageFixture("SaveBoxPlace") {}

    void SetUp() override {
        if (!testing::onFramedDisplay()) GTEST_SKIP() << "runs on its framed display";
        open(320, 240);
        testing::markProfileBuilt(task);
        giveCameraData();
        form->updateControlsState();
        ASSERT_TRUE(testing::waitForSettledPlace(*form));
        // The system's own box, as the user sees it.
        DialogHooks hooks = setDialogHooks(DialogHooks());
        hooks.messageBox = nullptr;
        setDialogHooks(hooks);
    }
};

// The system's own save dialog answers a hidden name, as a user types it;
// the box of its refusal opens once that dialog closed, when the window
// manager may not yet have given the window back its focus.
TEST_F(SaveBoxPlace, ARefusedSavesBoxOpensFramedOverTheWindow) {
    DialogHooks hooks = setDialogHooks(DialogHooks());
    hooks.fileDialog = nullptr;
    setDialogHooks(hooks);
    const struct {
        const char* name;
        FileButton button;
    } saves[] = {{"profile", FileButton::saveProfile},
                 {"preset", FileButton::savePreset},
                 {"camera data", FileButton::saveCameraData}};
    const testing::XPlace window = testing::xPlaceOf(*form);
    for (const auto& save : saves) {
        SCOPED_TRACE(save.name);
        bool typed = false;
        bool boxSeen = false;
        const testing::ModalLoopWatch watch;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* top = watch.windowOnTop();
            if (top == nullptr) return;
            if (auto* files = qobject_cast<QFileDialog*>(top); files != nullptr && !typed) {
                typed = true;
                auto* name = files->findChild<QLineEdit*>("fileNameEdit");
                ASSERT_NE(name, nullptr);
                name->setText(".Night");
                QTest::keyClick(name, Qt::Key_Return);
                return;
            }
            if (qobject_cast<QMessageBox*>(top) == nullptr || boxSeen) return;
            boxSeen = true;
            poll.stop();
            EXPECT_EQ(top->parentWidget(), form.get());
            EXPECT_TRUE(testing::waitForSettledPlace(*top));
            const testing::XPlace place = testing::xPlaceOf(*top);
            EXPECT_GT(place.frame.height(), place.client.height()) << "framed";
            EXPECT_TRUE(window.frame.contains(place.frame.center()))
                << testing::describe(place.frame) << " over " << testing::describe(window.frame);
            testing::keepScreenshot(std::string("save-box-") + save.name);
            QTest::keyClick(top, Qt::Key_Escape);
        });
        poll.start();
        clickFileButton(save.button, QString());
        poll.stop();
        EXPECT_TRUE(typed);
        EXPECT_TRUE(boxSeen);
    }
}

}  // namespace
}  // namespace lumora
