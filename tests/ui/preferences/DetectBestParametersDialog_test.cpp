/*
 * Drives the best-parameters dialog through button clicks, list choices and slider changes while a
 * BenchmarkRunner carries out the search. The dialog writes the chosen size and radius into the
 * LMBenchmark that the runner points to, so the tests look at both the widgets and that shared
 * benchmark. A search goes on after the click on start returns; tests that read its outcome
 * therefore wait until isRunning() is false and then process pending events.
 */
#include "ui/preferences/DetectBestParametersDialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <memory>

#include "app/LumoraOptions.h"
#include "app/PXTask.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/preferences/support/DialogTestSupport.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/LMBenchmark.h"
#include "ui/viewer/PreciseSlider.h"
#include "ui_detectBestParametersDialog.h"

namespace lumora {
namespace {

using testing::click;

// Members are destroyed in reverse order, and the pointers between them rely on it: the runner
// goes before the benchmark it points to, and the form before the task it edits. The environment
// and the benchmark world outlast them all.
class DetectBestParametersDialogTest : public ::testing::Test {
protected:
    DetectBestParametersDialogTest() : environment_("DetectBestParameters") {}

    // The task gets its frame before the form is made over it. The dialogs are handed neither the
    // task nor the form, yet this frame's size appears in their size list.
    void openEditorOn(int width, int height) {
        testing::giveTaskFrame(task, width, height);
        form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
        QCoreApplication::processEvents();
    }

    testing::EditorEnvironment environment_;
    testing::ScopedBenchmarkWorld world_;
    PXTask task;
    std::unique_ptr<FiltrationTaskEditorForm> form;
    LMBenchmark benchmark{1, 2};
    BenchmarkRunner runner{nullptr, &benchmark};
};

QStringList items(const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    return texts;
}

TEST_F(DetectBestParametersDialogTest, SizeListJoinsTheFrameInOrderAndPicksTheBenchmarksFrame) {
    openEditorOn(1280, 720);
    benchmark.setFrameSize(1280, 720);
    benchmark.setInterlaced(true);
    {
        DetectBestParametersDialog dialog(nullptr, &runner);
        EXPECT_EQ(items(dialog.form()->sizeCombo),
                  QStringList({"720x576 p", "720x576 i", "1280x720 p", "1280x720 i", "1920x1080 p",
                               "1920x1080 i"}));
        // Each size takes two entries, progressive then interlaced, so index 3 is 1280x720 i. The
        // task's own 1280x720 is already in the list and adds no second pair.
        EXPECT_EQ(dialog.form()->sizeCombo->currentIndex(), 3);
        EXPECT_EQ(dialog.windowTitle(), "Optimizing performance settings");
        EXPECT_FALSE(dialog.form()->bitdepthWidget->isVisible());
    }
    // The old form goes first, because the task it edits is about to get another frame.
    form.reset();
    openEditorOn(960, 540);
    benchmark.setFrameSize(800, 600);
    DetectBestParametersDialog dialog(nullptr, &runner);
    EXPECT_EQ(items(dialog.form()->sizeCombo),
              QStringList({"720x576 p", "720x576 i", "960x540 p", "960x540 i", "1280x720 p",
                           "1280x720 i", "1920x1080 p", "1920x1080 i"}));
    // A frame size not in the list leaves no item current until one is picked.
    EXPECT_EQ(dialog.form()->sizeCombo->currentIndex(), -1);
    // The pair for 960x540 now sits between 720x576 and 1280x720, so index 3 is its interlaced
    // entry. The choice reaches the benchmark at once, without a click on accept.
    dialog.form()->sizeCombo->setCurrentIndex(3);
    uint64_t w = 0, h = 0;
    benchmark.frameSize(w, h);
    EXPECT_EQ(w, 960u);
    EXPECT_EQ(h, 540u);
    EXPECT_TRUE(benchmark.interlaced());
}

TEST_F(DetectBestParametersDialogTest, SearchRunsShowsItsLogAndOffersTheResult) {
    openEditorOn(96, 64);
    benchmark.setFrameSize(96, 64);
    benchmark.setTemporalRadius(1);
    DetectBestParametersDialog dialog(nullptr, &runner);
    dialog.show();
    auto* ui = dialog.form();
    EXPECT_EQ(ui->radiusValLabel->text(), "1");
    EXPECT_FALSE(ui->acceptButton->isEnabled());
    EXPECT_FALSE(ui->stopButton->isEnabled());
    testing::saveShot(&dialog, "best-parameters-idle.png");

    click(ui->startButton);
    EXPECT_FALSE(ui->startButton->isEnabled());
    EXPECT_TRUE(ui->stopButton->isEnabled());
    EXPECT_FALSE(ui->radiusSlider->isEnabled());
    EXPECT_FALSE(ui->sizeCombo->isEnabled());
    // This wait only gives the screenshot some log text to show, so its result is not checked; the
    // wait for the end of the run below is the one that must succeed.
    QTest::qWaitFor([&] { return !ui->logTextEdit->toPlainText().isEmpty(); }, 5000);
    testing::saveShot(&dialog, "best-parameters-running.png");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner.isRunning(); }, 120000));
    // The wait ends as soon as the runner is idle. Events still pending at that moment have to
    // reach the dialog before its buttons, label and bar can show the outcome.
    QCoreApplication::processEvents();
    EXPECT_TRUE(ui->acceptButton->isEnabled());
    EXPECT_EQ(ui->progressBar->value(), 100);
    EXPECT_TRUE(ui->sizeCombo->isEnabled());
    const QString label = ui->bestParametersLabel->text();
    EXPECT_TRUE(label.startsWith("Best combination: ")) << label.toStdString();
    EXPECT_TRUE(label.endsWith(" frames/sec")) << label.toStdString();
    // One trial per line.
    const QStringList lines = ui->logTextEdit->toPlainText().split('\n', Qt::SkipEmptyParts);
    // Two cores without a GPU make two trials, so a finished search has at least two lines; empty
    // ones were dropped above and do not count.
    EXPECT_GE(lines.size(), 2);
    testing::saveShot(&dialog, "best-parameters-result.png");

    // A new radius drops the result.
    ui->radiusSlider->setPreciseValue(2);
    EXPECT_FALSE(ui->acceptButton->isEnabled());
    EXPECT_TRUE(ui->bestParametersLabel->text().isEmpty());
    EXPECT_EQ(ui->progressBar->value(), 0);
    EXPECT_EQ(benchmark.temporalRadius(), 2u);
}

// Every label fits its text with the radius at either end of its range, in
// both themes.
TEST_F(DetectBestParametersDialogTest, EveryLabelFitsItsTextAtTheEndsOfTheRadius) {
    openEditorOn(96, 64);
    // Summed over the themes, so that a run which finds hardly any labels to measure fails instead
    // of passing with nothing checked.
    int checked = 0;
    testing::inEveryTheme([&](bool reduced) {
        DetectBestParametersDialog dialog(nullptr, &runner);
        dialog.show();
        QCoreApplication::processEvents();
        checked +=
            testing::expectLabelsFitAtEverySlidersEnds(dialog, "theme " + std::to_string(reduced));
        testing::saveShot(&dialog, QString("best-parameters-radius-ends-%1.png").arg(reduced));
    });
    EXPECT_GT(checked, 4);
}

TEST_F(DetectBestParametersDialogTest, StopEndsTheSearchWithoutResultAndSizeIsKept) {
    openEditorOn(96, 64);
    // Radius 5 at 1920x1080 means 11 large frames, which makes a search long enough for the stop
    // to arrive while it is still under way.
    benchmark.setFrameSize(1920, 1080);
    benchmark.setTemporalRadius(5);
    {
        DetectBestParametersDialog dialog(nullptr, &runner);
        dialog.show();
        click(dialog.form()->startButton);
        click(dialog.form()->stopButton);
        // The click on stop may return before the run has ended, so the outcome is read only after
        // the runner is idle.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !runner.isRunning(); }, 60000));
        QCoreApplication::processEvents();
        EXPECT_FALSE(dialog.form()->acceptButton->isEnabled());
        EXPECT_TRUE(dialog.form()->bestParametersLabel->text().isEmpty());
        EXPECT_EQ(dialog.form()->progressBar->value(), 0);
        // The last change before the block destroys this dialog: the next one is a new object and
        // can know the size only from what this one stored.
        dialog.resize(520, 420);
    }
    // Reopening restores the last size.
    DetectBestParametersDialog again(nullptr, &runner);
    EXPECT_EQ(again.size(), QSize(520, 420));
}

// The runner belongs to the fixture and outlives the dialog, so it can still be asked after the
// block. No wait stands before that last check, so the run must be over by the time the dialog's
// destruction is complete.
TEST_F(DetectBestParametersDialogTest, ClosingDuringASearchStopsAndWaits) {
    openEditorOn(96, 64);
    benchmark.setFrameSize(1920, 1080);
    benchmark.setTemporalRadius(5);
    {
        DetectBestParametersDialog dialog(nullptr, &runner);
        click(dialog.form()->startButton);
        EXPECT_TRUE(runner.isRunning());
    }
    EXPECT_FALSE(runner.isRunning());
}

// Every trial fails on the GPU: the message stays through the end of the
// search, and only the next start takes it away.
TEST(DetectBestParametersDialogGpuTest, GpuErrorsStayShownUntilTheNextSearch) {
    testing::EditorEnvironment environment("DetectBestParametersGpu");
    testing::ScopedBenchmarkWorld world(1);
    testing::ScriptedBenchmark benchmark(1);
    // Called during the trials of a search, so none of them ends with a usable rate. The lambda
    // refers to the benchmark, which is declared before the runner and so is still there when the
    // runner is destroyed.
    benchmark.iteration = [&](int) { benchmark.failOnGpu(); };
    BenchmarkRunner runner(nullptr, &benchmark);
    DetectBestParametersDialog dialog(nullptr, &runner);
    dialog.show();
    auto* ui = dialog.form();
    const std::string message = "Best combination could not be detected due to GPU errors";
    // The second round is the one that proves the clearing, since only then has an earlier search
    // left a message behind.
    for (int search = 0; search < 2; ++search) {
        click(ui->startButton);
        EXPECT_TRUE(ui->bestParametersLabel->text().isEmpty()) << "a start clears the message";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !runner.isRunning(); }, 60000));
        QCoreApplication::processEvents();
        EXPECT_EQ(ui->bestParametersLabel->text().toStdString(), message);
        EXPECT_FALSE(ui->acceptButton->isEnabled());
        EXPECT_EQ(ui->progressBar->value(), 0);
        EXPECT_TRUE(ui->startButton->isEnabled());
    }
    testing::saveShot(&dialog, "best-parameters-gpu-errors.png");
    // A changed radius drops no result, so the message stays too.
    ui->radiusSlider->setPreciseValue(2);
    EXPECT_EQ(ui->bestParametersLabel->text().toStdString(), message);
}

}  // namespace
}  // namespace lumora
