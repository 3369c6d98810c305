// whenModal, which answers the preferences' dialogs in their tests, runs its
// script only once the dialog's own event loop runs: on framed and frameless
// dialogs (the About box is one) opened every way (DialogLoopChecks.h).

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "tests/app/support/DialogLoopChecks.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/preferences/support/DialogTestSupport.h"

namespace lumora {
namespace {

class WhenModalTest : public ::testing::TestWithParam<testing::DialogOpening> {
protected:
    WhenModalTest() : environment_("WhenModal") {
        window_.resize(300, 200);
        window_.show();
        QApplication::processEvents();
        window_.busy = GetParam().busyWindowBehind;
    }

    testing::EditorEnvironment environment_;
    testing::BusyWhenBlocked window_;
};

TEST_P(WhenModalTest, RunsTheScriptInTheDialogsOwnLoop) {
    for (const bool frameless : {false, true}) {
        QDialog dialog(&window_);
        if (frameless) dialog.setWindowFlags(Qt::SplashScreen);
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(new QPushButton("Fine", &dialog));
        bool ran = false;
        testing::whenModal<QDialog>(
            [&](QDialog& shown) {
                ran = &shown == &dialog;
                QTest::keyClick(&shown, Qt::Key_Escape);
            },
            5000);
        EXPECT_EQ(testing::execUnderGuard(dialog, GetParam()), QDialog::Rejected) << frameless;
        EXPECT_TRUE(ran) << frameless;
    }
}

INSTANTIATE_TEST_SUITE_P(Opened, WhenModalTest, ::testing::ValuesIn(testing::everyDialogOpening()),
                         [](const ::testing::TestParamInfo<testing::DialogOpening>& info) {
                             return info.param.name();
                         });

}  // namespace
}  // namespace lumora
