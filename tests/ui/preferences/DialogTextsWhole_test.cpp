// Every text of the preferences dialog (each of its pages, with two GPU
// devices and with none), the best-parameters dialog, the GPU detection log
// and the about box is whole in both themes: generated from the widgets
// (every label, button, group title, tab, combo entry, read-only field and
// spin box), with the built-in translation they are made with. The dialogs
// are modal, so the theme never changes while one is open: each is made in
// each theme.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTabWidget>
#include <memory>
#include <string>

#include "app/LumoraOptions.h"
#include "app/PXTask.h"
#include "gpu/GpuDetectionLog.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/editor/support/WholeTexts.h"
#include "tests/ui/preferences/support/DialogTestSupport.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/preferences/AboutDialog.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/DetectBestParametersDialog.h"
#include "ui/preferences/GpuDetectionLogDialog.h"
#include "ui/preferences/LMBenchmark.h"
#include "ui/preferences/OptionsDialog.h"
#include "ui_optionsDialog.h"

namespace lumora {
namespace {

// Used in both failure messages and screenshot names, so a failed text can be matched to its
// picture.
QString themeName(bool reduced) {
    return reduced ? QStringLiteral("reduced") : QStringLiteral("normal");
}

// The parameter is the number of GPU devices in the benchmark world. Environment and world are set
// up in the initializer list, before the body touches lumoraOptions or the task. The form is made
// last, over a task that already has its frame and a profile marked as built, and it is destroyed
// before that task.
class DialogTextsWholeTest : public ::testing::TestWithParam<int> {
protected:
    DialogTextsWholeTest() : environment_("DialogTextsWhole"), world_(GetParam()) {
        testing::giveTaskFrame(task, 320, 240);
        testing::markProfileBuilt(task);
        // Both directories lie under the test's own root, so what the dialogs show does not depend
        // on profiles or presets kept on the machine.
        lumoraOptions->profileDir = environment_.root() + "/profiles";
        lumoraOptions->presetDir = environment_.root() + "/presets";
        form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
        form->show();
        QApplication::processEvents();
    }

    int devices() const { return GetParam(); }

    testing::EditorEnvironment environment_;
    testing::ScopedBenchmarkWorld world_;
    PXTask task;
    std::unique_ptr<FiltrationTaskEditorForm> form;
};

TEST_P(DialogTextsWholeTest, EveryPageOfThePreferences) {
    int checked = 0;
    // The callback's second argument is left unnamed because nothing here switches the theme. The
    // dialog is local to the callback, so each theme gets a new one, built with that theme's fonts
    // and sizes.
    testing::inEveryThemeMadeAndSwitched([&](bool reduced, const std::function<void()>&) {
        OptionsDialog dialog(form.get());
        dialog.show();
        QTabWidget* pages = dialog.form()->optionsPageControl;
        for (int page = 0; page < pages->count(); ++page) {
            // Pages behind other tabs are hidden, so each is brought to the front by a click and
            // laid out by the event loop before its texts are measured.
            testing::clickTab(pages, pages->widget(page));
            QApplication::processEvents();
            checked += testing::expectTextsWhole(
                dialog, themeName(reduced).toStdString() + ", " + std::to_string(devices()) +
                            " devices, page " + std::to_string(page));
            testing::saveShot(&dialog, QString("whole-texts-preferences-%1-devices-%2-page-%3.png")
                                           .arg(themeName(reduced))
                                           .arg(devices())
                                           .arg(page));
        }
    });
    // The total covers all pages in both themes. The lower bound makes the test fail if the search
    // for texts comes back nearly empty, which would otherwise look like a pass.
    EXPECT_GT(checked, 60);
}

TEST_P(DialogTextsWholeTest, TheBestParametersDialog) {
    LMBenchmark benchmark(1, 2);
    BenchmarkRunner runner(nullptr, &benchmark);
    int checked = 0;
    testing::inEveryThemeMadeAndSwitched([&](bool reduced, const std::function<void()>&) {
        DetectBestParametersDialog dialog(form.get(), &runner);
        dialog.show();
        QApplication::processEvents();
        checked += testing::expectTextsWhole(dialog, themeName(reduced).toStdString() + ", " +
                                                         std::to_string(devices()) + " devices");
        testing::saveShot(&dialog, QString("whole-texts-best-parameters-%1-devices-%2.png")
                                       .arg(themeName(reduced))
                                       .arg(devices()));
    });
    EXPECT_GT(checked, 10);
}

TEST_P(DialogTextsWholeTest, TheGpuDetectionLogAndTheAboutBox) {
    int checked = 0;
    testing::inEveryThemeMadeAndSwitched([&](bool reduced, const std::function<void()>&) {
        const std::string theme = themeName(reduced).toStdString();
        // Has to be registered before the dialog is run, since runGpuDetectionLogDialog keeps
        // control until the dialog is closed. The handler does its checks from inside that call,
        // and its reject() is what lets the call return.
        testing::whenModal<QDialog>([&](QDialog& log) {
            QApplication::processEvents();
            checked += testing::expectTextsWhole(log, theme + ", detection log");
            testing::saveShot(&log, "whole-texts-gpu-log-" + themeName(reduced) + ".png");
            log.reject();
        });
        runGpuDetectionLogDialog(form.get());

        // Shown without a modal loop, so it needs no handler: it is measured directly and goes
        // away at the end of the callback.
        AboutDialog about(nullptr);
        about.show();
        QApplication::processEvents();
        checked += testing::expectTextsWhole(about, theme + ", about box");
        testing::saveShot(&about, "whole-texts-about-" + themeName(reduced) + ".png");
    });
    EXPECT_GT(checked, 4);
}

// Each test above runs twice, once per device count, which covers the texts that depend on whether
// a GPU is present.
INSTANTIATE_TEST_SUITE_P(NoneAndTwoDevices, DialogTextsWholeTest, ::testing::Values(0, 2));

}  // namespace
}  // namespace lumora
