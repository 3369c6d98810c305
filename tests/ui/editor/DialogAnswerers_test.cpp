// The helpers that answer a test's dialogs act on a dialog only once its own
// event loop runs: each helper of the window's tests, on dialogs and message
// boxes opened every way (DialogLoopChecks.h). A dialog closed before its
// loop runs would leave that loop waiting for ever; a guard ends it, failing.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <string>

#include "tests/app/support/DialogLoopChecks.h"
#include "tests/app/support/ModalLoopWatch.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/editor/support/FilterPanelTestSupport.h"

namespace lumora {
namespace {

class DialogAnswerersTest : public ::testing::TestWithParam<testing::DialogOpening> {
protected:
    DialogAnswerersTest() : environment_("DialogAnswerers") {
        window_.resize(300, 200);
        window_.show();
        QApplication::processEvents();
        window_.busy = GetParam().busyWindowBehind;
    }

    // A dialog with a button, over the window.
    void fill(QDialog& dialog) {
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(new QPushButton("Fine", &dialog));
    }

    testing::EditorEnvironment environment_;
    testing::BusyWhenBlocked window_;
};

TEST_P(DialogAnswerersTest, NextWindowOnTop) {
    for (int round = 0; round < 3; ++round) {
        QDialog dialog(&window_);
        fill(dialog);
        bool inspected = false;
        testing::NextWindowOnTop next([&](QWidget& shown) { inspected = &shown == &dialog; });
        EXPECT_EQ(testing::execUnderGuard(dialog, GetParam()), QDialog::Rejected);
        EXPECT_TRUE(inspected);
    }
}

TEST_P(DialogAnswerersTest, MessageBoxAnswerer) {
    testing::MessageBoxAnswerer answerer({"No", "Yes", "No"});
    for (const auto expected : {QMessageBox::No, QMessageBox::Yes, QMessageBox::No}) {
        QMessageBox box(QMessageBox::Question, "Question", "Replace it?",
                        QMessageBox::Yes | QMessageBox::No, &window_);
        testing::execUnderGuard(box, GetParam());
        EXPECT_EQ(box.standardButton(box.clickedButton()), expected);
    }
    EXPECT_EQ(answerer.texts.size(), 3);
}

// The watch itself, as the tests that poll for their own windows use it:
// never ready before the dialog's loop runs, ready within it.
TEST_P(DialogAnswerersTest, ModalLoopWatch) {
    QDialog dialog(&window_);
    fill(dialog);
    const testing::ModalLoopWatch watch;
    int early = 0;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!dialog.isVisible()) return;
        if (!watch.ready(&dialog)) {
            ++early;
            return;
        }
        poll.stop();
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    poll.start();
    EXPECT_EQ(testing::execUnderGuard(dialog, GetParam()), QDialog::Rejected);
    // Only with a busy window behind does the poll see the dialog early.
    EXPECT_EQ(early > 0, GetParam().busyWindowBehind) << early;
}

INSTANTIATE_TEST_SUITE_P(Opened, DialogAnswerersTest,
                         ::testing::ValuesIn(testing::everyDialogOpening()),
                         [](const ::testing::TestParamInfo<testing::DialogOpening>& info) {
                             return info.param.name();
                         });

}  // namespace
}  // namespace lumora
