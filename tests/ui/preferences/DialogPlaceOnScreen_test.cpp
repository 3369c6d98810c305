// The preferences, the best-parameters dialog and the about box under a
// real window manager (Xvfb and openbox), opened over the configuration
// window: whole on the screen with their buttons at scale factors 1, 1.5 and
// 2 on a 1920x1200 screen; the best-parameters dialog comes back at the size
// the user gave it, and at the same place on every run.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>

#include "app/BinarySettings.h"
#include "app/PXTask.h"
#include "app/SettingsStores.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/editor/support/FramedDisplay.h"
#include "tests/ui/preferences/support/BenchmarkTestSupport.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/preferences/AboutDialog.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/DetectBestParametersDialog.h"
#include "ui/preferences/LMBenchmark.h"
#include "ui/preferences/OptionsDialog.h"
#include "ui_aboutDialog.h"
#include "ui_detectBestParametersDialog.h"
#include "ui_optionsDialog.h"

namespace lumora {
namespace {

using testing::XPlace;

TEST(DialogPlaceOnAFramedDisplay, RunsAtScales1And1Point5And2) {
    if (testing::onFramedDisplay()) GTEST_SKIP() << "this is the run on the display";
    testing::FramedDisplay display(QSize(1920, 1200));
    if (display.missingPrograms()) GTEST_SKIP() << display.why().toStdString();
    ASSERT_FALSE(display.name().isEmpty()) << display.why().toStdString();
    for (const char* scale : {"1", "1.5", "2"}) {
        SCOPED_TRACE(std::string("QT_SCALE_FACTOR=") + scale);
        EXPECT_EQ(
            display.runSelf("DialogPlaceOnScreen.*", {QStringLiteral("QT_SCALE_FACTOR=") + scale}),
            0);
    }
}

class DialogPlaceOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::onFramedDisplay()) GTEST_SKIP() << "runs on its framed display";
        environment_.emplace("DialogPlaceOnScreen");
        world_.emplace();
        testing::giveTaskFrame(task_, 640, 360);
        form_ = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task_);
        form_->setWindowModality(Qt::ApplicationModal);
        form_->show();
        ASSERT_TRUE(testing::waitForSettledPlace(*form_));
    }

    void TearDown() override {
        form_.reset();
        world_.reset();
    }

    // Shown over the window as its menu and page open them (modally).
    template <typename Dialog>
    void showOverTheWindow(Dialog& dialog) {
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        EXPECT_TRUE(testing::waitForSettledPlace(dialog));
    }

    std::unique_ptr<DetectBestParametersDialog> openBestParameters() {
        auto dialog = std::make_unique<DetectBestParametersDialog>(form_.get(), &runner_);
        showOverTheWindow(*dialog);
        return dialog;
    }

    static QList<QWidget*> buttonsOf(const DetectBestParametersDialog& dialog) {
        const Ui_detectBestParametersDialog* ui = dialog.form();
        return {ui->startButton, ui->stopButton, ui->acceptButton, ui->cancelButton};
    }

    std::optional<testing::EditorEnvironment> environment_;
    std::optional<testing::ScopedBenchmarkWorld> world_;
    PXTask task_;
    std::unique_ptr<FiltrationTaskEditorForm> form_;
    LMBenchmark benchmark_{1, 2};
    BenchmarkRunner runner_{nullptr, &benchmark_};
};

// The user resizes the best-parameters dialog; closed and opened again, it
// has that size, and the same place on every run.
TEST_F(DialogPlaceOnScreen, BestParametersComeBackAtTheSizeTheUserGaveThem) {
    XPlace kept;
    {
        std::unique_ptr<DetectBestParametersDialog> dialog = openBestParameters();
        const QSize wanted = (dialog->minimumSize() + QSize(60, 40)) * testing::displayScale();
        testing::resizeThroughWindowManager(*dialog, wanted);
        ASSERT_TRUE(testing::waitForSettledPlace(*dialog));
        kept = testing::xPlaceOf(*dialog);
        QTest::mouseClick(dialog->form()->cancelButton, Qt::LeftButton);
    }
    std::optional<XPlace> firstRun;
    const int runs = testing::displayScale() == 1.0 ? 5 : 2;
    for (int run = 1; run <= runs; ++run) {
        const std::string where = "run " + std::to_string(run);
        std::unique_ptr<DetectBestParametersDialog> dialog = openBestParameters();
        const XPlace now = testing::xPlaceOf(*dialog);
        testing::expectSamePlace(QRect(QPoint(), now.client.size()),
                                 QRect(QPoint(), kept.client.size()), where + ": client");
        if (firstRun) EXPECT_EQ(now, *firstRun) << where << ": " << testing::describe(now.frame);
        firstRun = now;
        testing::expectWholeOnScreen(*dialog, buttonsOf(*dialog), where);
        QTest::mouseClick(dialog->form()->cancelButton, Qt::LeftButton);
    }
}

// A kept size larger than the screen opens the dialog whole on it.
TEST_F(DialogPlaceOnScreen, BestParametersLargerThanTheScreenFitIt) {
    const int16_t record[3] = {0, 4000, 3000};
    ASSERT_TRUE(
        writeBinarySetting(*userSettings, "DetectBestParametersDialog", record, sizeof record));
    std::unique_ptr<DetectBestParametersDialog> dialog = openBestParameters();
    testing::expectWholeOnScreen(*dialog, buttonsOf(*dialog), "kept 4000 x 3000");
}

// Each dialog opens whole on the screen with its buttons; screenshots of
// each (every page of the preferences) for review.
TEST_F(DialogPlaceOnScreen, DialogsFitTheScreenWithTheirButtons) {
    {
        OptionsDialog options(form_.get());
        showOverTheWindow(options);
        const Ui_OptionsDialog* ui = options.form();
        const QList<QWidget*> buttons = {ui->buttonBox->button(QDialogButtonBox::Ok),
                                         ui->buttonBox->button(QDialogButtonBox::Cancel)};
        QTabWidget* pages = ui->optionsPageControl;
        for (int page = 0; page < pages->count(); ++page) {
            pages->setCurrentIndex(page);
            QTest::qWait(30);
            const std::string what = "preferences-" + std::to_string(page);
            testing::expectWholeOnScreen(options, buttons, what);
            testing::keepScreenshot(what);
        }
    }
    {
        std::unique_ptr<DetectBestParametersDialog> best = openBestParameters();
        testing::expectWholeOnScreen(*best, buttonsOf(*best), "best parameters");
        testing::keepScreenshot("best-parameters");
    }
    AboutDialog about(nullptr);
    about.show();
    ASSERT_TRUE(testing::waitForSettledPlace(about));
    // Frameless: the box itself, no title bar, lies on the screen.
    const QRect screen(QPoint(0, 0), testing::xScreenSize());
    EXPECT_TRUE(screen.contains(testing::xPlaceOf(about).client));
    EXPECT_TRUE(screen.contains(testing::xRectOf(about, *about.form()->okButton)));
    testing::keepScreenshot("about");
}

}  // namespace
}  // namespace lumora
