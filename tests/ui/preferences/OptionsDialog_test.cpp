/*
 * Drives the preferences dialog as a user would: it clicks tabs, buttons and boxes, then checks
 * the widgets, the global options, the settings store and the editor window's title. The fixtures
 * set up the environment, the task and the processor count, and several tests change globals
 * before building a dialog so that it starts from them. Modal dialogs are handled by a callback
 * registered with whenModal before the click or menu action that opens them; the callback must
 * also close the dialog, because the opening call returns only after that. Results needed later
 * are copied into locals outside the callback. Measurements and searches run while the test waits
 * on the event loop, mostly with a test clock, scripted rates or loose patterns in place of real
 * timings.
 */
#include "ui/preferences/OptionsDialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QToolButton>
#include <memory>
#include <regex>
#include <set>

#include "app/ApplicationPaths.h"
#include "app/HelpAndLinks.h"
#include "app/LumoraOptions.h"
#include "app/PXTask.h"
#include "app/SettingsStores.h"
#include "engine/foundation/MallocTesting.h"
#include "engine/foundation/ProcessorDetection.h"
#include "gpu/GpuDetectionLog.h"
#include "gpu/PerformanceSettings.h"
#include "imagefiles/ImageIO.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/preferences/support/DialogTestSupport.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/preferences/Benchmark.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/BenchmarkTexts.h"
#include "ui/preferences/DetectBestParametersDialog.h"
#include "ui/preferences/PerformancePageTexts.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/DialogHooks.h"
#include "ui/viewer/DirEdit.h"
#include "ui/viewer/LinkLabel.h"
#include "ui/viewer/PreciseSlider.h"
#include "ui_detectBestParametersDialog.h"
#include "ui_optionsDialog.h"

namespace lumora {
namespace {

using testing::click;
using testing::whenModal;

// Common ground for the dialog tests: one task and known options, with one thread and both folders
// below the environment's root. The tests that cancel compare against these start values.
class OptionsDialogTest : public ::testing::Test {
protected:
    // A width of zero or less leaves the task without a frame; the default of 96 x 64 is the frame
    // that the result texts below name.
    explicit OptionsDialogTest(int frameWidth = 96, int frameHeight = 64)
        : environment_("OptionsDialog") {
        if (frameWidth > 0) testing::giveTaskFrame(task, frameWidth, frameHeight);
        testing::markProfileBuilt(task);
        // Tests overwrite the global processor count, so the machine's own value is kept here and
        // put back by the destructor.
        savedCount_ = applicationPaths->processorCount;
        lumoraOptions->numThreads = 1;
        lumoraOptions->profileDir = environment_.root() + "/profiles";
        lumoraOptions->presetDir = environment_.root() + "/presets";
        // The defaults are global, so they are reset here to keep one test's frame from reaching
        // the next.
        benchmarkFrameDefaults = BenchmarkFrameDefaults{};
    }
    ~OptionsDialogTest() override { applicationPaths->processorCount = savedCount_; }

    // The caller owns the form, which points at the fixture's task. A form held in a test's local
    // goes before the fixture, so the task outlives it. The events are processed so that the form
    // has handled being shown before a dialog is built on it.
    std::unique_ptr<FiltrationTaskEditorForm> makeForm() {
        auto form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
        form->show();
        QCoreApplication::processEvents();
        return form;
    }

    // Members are destroyed in reverse order, so the task and the benchmark world go while the
    // environment still stands.
    testing::EditorEnvironment environment_;
    testing::ScopedBenchmarkWorld world_;
    PXTask task;
    int32_t savedCount_ = 1;
};

TEST_F(OptionsDialogTest, FormHoldsThePartsTextsAndStartValues) {
    auto form = makeForm();
    OptionsDialog dialog(form.get());
    Ui_OptionsDialog* ui = dialog.form();
    EXPECT_EQ(dialog.windowTitle(), "Preferences");
    EXPECT_EQ(dialog.parentWidget(), form.get());
    const QStringList tabs = {"General", "Profiling", "Performance", "Folders"};
    ASSERT_EQ(ui->optionsPageControl->count(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ui->optionsPageControl->tabText(i), tabs[i]);
    EXPECT_EQ(ui->autoFitLabel->text(), "On opening plug-in window:");
    EXPECT_EQ(ui->showHintsChBx->toolTip(), "Show hints when mouse is placed over Lumora controls");
    EXPECT_EQ(ui->putImage2ProfileChBx->toolTip(),
              "Save analyzed frame area in *.dnp file to easily re-build the profile when "
              "necessary\n(e.g., when a new version of the software is available) ");
    EXPECT_EQ(ui->resetPresetDirButton->text(), "Reset");
    EXPECT_EQ(ui->profileEdit->browseButton()->toolTip(), "Select profile folder");
    EXPECT_EQ(ui->presetEdit->browseCaption, "Select folder with filter presets");
    // The size is fixed twice, by the window flag and by equal minimum and maximum sizes; the
    // width and height below are lower bounds, so a larger layout also passes.
    EXPECT_TRUE(dialog.windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_GE(dialog.width(), 578);
    EXPECT_GE(dialog.height(), 448);
    // The expected text is computed from the same counts that the dialog uses, so the check holds
    // on a machine with any number of cores.
    EXPECT_EQ(dialog.coresInfoLabel->text(),
              processorText(applicationPaths->processorCount, processorCoreCount));
}

TEST_F(OptionsDialogTest, RadioAndTickRulesFollowTheOptions) {
    auto form = makeForm();
    OptionsDialog dialog(form.get());
    Ui_OptionsDialog* ui = dialog.form();
    // The buttons belong to this dialog, so the table can be built only after it, and its pointers
    // are good only while it lives.
    struct Case {
        uint8_t autoZoom, fitWindow;
        int32_t theme;
        QRadioButton* zoomButton;
        QRadioButton* themeButton;
    };
    // The two zoom flags map to three radio buttons: neither flag picks "don't change", and each
    // flag alone picks its own button. Theme 0 goes with normal brightness and 1 with reduced.
    const Case cases[] = {
        {0, 0, 0, ui->dontChangeZoomSizeRB, ui->normalBrightnessRB},
        {1, 0, 1, ui->autoZoomToFitRB, ui->reducedBrightnessRB},
        {0, 1, 0, ui->fitWindowToFrameRB, ui->normalBrightnessRB},
    };
    for (const Case& c : cases) {
        // Fresh options for every case keep one row from leaking into the next. The warnings flag
        // is left at its default on purpose, which is why its box is expected to be ticked.
        LumoraOptions options;
        options.autoZoomToFit = c.autoZoom;
        options.fitWindowToFrame = c.fitWindow;
        options.colorTheme = c.theme;
        options.showToolHints = 0;
        options.storeNModelImage = 0;
        dialog.loadOptions(options);
        EXPECT_TRUE(c.zoomButton->isChecked());
        EXPECT_TRUE(c.themeButton->isChecked());
        EXPECT_FALSE(ui->showHintsChBx->isChecked());
        EXPECT_FALSE(ui->putImage2ProfileChBx->isChecked());
        EXPECT_TRUE(ui->showWarningsChBx->isChecked());
        // Saving into a second object shows that the values come from the widgets and are not
        // simply left over from the object that was loaded.
        LumoraOptions saved;
        dialog.saveOptions(saved);
        EXPECT_EQ(saved.autoZoomToFit, c.autoZoom);
        EXPECT_EQ(saved.fitWindowToFrame, c.fitWindow);
        EXPECT_EQ(saved.colorTheme, c.theme);
        EXPECT_EQ(saved.showToolHints, 0);
        EXPECT_EQ(saved.showProfilingWarnings, 1);
    }
    // More threads than processors select the last item.
    LumoraOptions many;
    // The list has one item per thread count starting at 1, so 1000 has no item of its own and
    // must be clamped to the last index, count - 1.
    many.numThreads = 1000;
    dialog.loadOptions(many);
    EXPECT_EQ(dialog.coresCombo->currentIndex(), dialog.coresCombo->count() - 1);
}

TEST_F(OptionsDialogTest, WithoutGpuTheDetectionLogStandsInForTheDeviceControls) {
    // Set before the dialog is built, since the log is what the page offers when there are no
    // devices.
    gpuDetectionLog = "OpenCL: no platform found\n";
    auto form = makeForm();
    OptionsDialog dialog(form.get());
    dialog.show();
    EXPECT_EQ(dialog.devicesLabel->text(), "No computation-capable GPU devices found.");
    EXPECT_FALSE(dialog.gpuControlsShown);
    for (QRadioButton* radio : {dialog.cpuOnlyRadio, dialog.gpuOnlyRadio, dialog.cpuAndGpuRadio})
        EXPECT_TRUE(radio->isHidden());
    // The page has to be the current one before the link is checked: isVisible() is false for a
    // widget on a tab that is not shown, whereas isHidden() above only tells whether the widget
    // itself was hidden.
    testing::clickTab(dialog.form()->optionsPageControl, dialog.form()->performanceTab);
    EXPECT_TRUE(dialog.gpuLogLink->isVisible());
    QString shown;
    // Registered before the click, because the log opens as a modal dialog. The text is copied out
    // here, as the dialog may be gone once the click returns.
    whenModal<QDialog>([&](QDialog& log) {
        shown = log.findChild<QPlainTextEdit*>()->toPlainText();
        EXPECT_EQ(log.windowTitle(), "GPU detection log");
        EXPECT_EQ(log.size(), QSize(550, 250));
        auto* box = log.findChild<QDialogButtonBox*>();
        EXPECT_EQ(box->buttons().first()->text(), "Close");
        click(box->buttons().first());
    });
    click(dialog.gpuLogLink);
    EXPECT_EQ(shown, "OpenCL: no platform found\n");
    // Saving leaves the GPU settings alone.
    LumoraOptions options;
    // A value that the hidden radio buttons could not have produced; if saving read those controls
    // anyway, it would be overwritten.
    options.performance.gpuOnly = 1;
    dialog.saveOptions(options);
    EXPECT_EQ(options.performance.gpuOnly, 1);
    // The log is a global, so it is emptied for the tests that follow.
    gpuDetectionLog.clear();
}

TEST_F(OptionsDialogTest, OneProcessorHidesTheCpuGroupAndTheSearch) {
    // The count must be changed before the dialog is built for the page to be laid out for one
    // processor.
    applicationPaths->processorCount = 1;
    auto form = makeForm();
    OptionsDialog dialog(form.get());
    dialog.show();
    // isHidden() works here although the Performance tab is not the current one, as it asks about
    // the widget's own state and not about its parents.
    EXPECT_TRUE(dialog.cpuGroup->isHidden());
    EXPECT_TRUE(dialog.optimizeButton->isHidden());
    EXPECT_FALSE(dialog.measureButton->isHidden());
    LumoraOptions options;
    // 7 could not come from a list for one processor, so finding it again after saving shows that
    // the field was not touched.
    options.numThreads = 7;
    dialog.saveOptions(options);
    EXPECT_EQ(options.numThreads, 7);  // one processor leaves the count as it is
}

// Adds two fake devices and a manager that reports their memory. The base constructor has already
// run, so the count it saved is the machine's own and the base destructor undoes the change made
// here.
class OptionsDialogDevicesTest : public OptionsDialogTest {
protected:
    OptionsDialogDevicesTest() : devices_(2) {
        // At least four processors are needed so that index 2 of the core list, 3 threads, exists
        // on small machines too; larger machines keep their count.
        applicationPaths->processorCount = std::max(applicationPaths->processorCount, 4);
        gpuDeviceManager = &manager_;
    }
    testing::ScopedBenchmarkWorld devices_;
    testing::MemoryReportingManager manager_;
};

// Every label of every page fits its text while each slider of the page
// stands at either end of its range (a device's memory share from 5 % to
// 100 %), every device ticked, in both themes.
TEST_F(OptionsDialogDevicesTest, EveryLabelFitsItsTextAtTheEndsOfEverySlider) {
    auto form = makeForm();
    // Counts the labels checked over both themes and all pages. The bound at the end keeps the
    // test from passing when the sweep finds hardly anything to check.
    int checked = 0;
    testing::inEveryTheme([&](bool reduced) {
        OptionsDialog dialog(form.get());
        dialog.show();
        testing::clickTab(dialog.form()->optionsPageControl, dialog.form()->performanceTab);
        // The device boxes can be clicked only while the GPU group is enabled, and this choice
        // enables it.
        click(dialog.cpuAndGpuRadio);
        for (QCheckBox* box : dialog.deviceCheckBoxes) {
            // Slots without a device are null, and a click on a ticked box would untick it. Device
            // 0 is already ticked by the radio button above, so only the others get a click.
            if (box != nullptr && !box->isChecked()) click(box);
        }
        QTabWidget* pages = dialog.form()->optionsPageControl;
        for (int page = 0; page < pages->count(); ++page) {
            testing::clickTab(pages, pages->widget(page));
            checked += testing::expectLabelsFitAtEverySlidersEnds(
                dialog, "theme " + std::to_string(reduced) + " page " + std::to_string(page));
            if (pages->widget(page) == dialog.form()->performanceTab) {
                // The flag is inserted as a number, so the two themes write separate pictures
                // ending in 0 and 1.
                dialog.grab().save(
                    testing::artefactPath(QString("preferences-slider-ends-%1.png").arg(reduced)));
            }
        }
    });
    EXPECT_GT(checked, 40);
}

// One dialog is taken through a chain of clicks, and each step starts from the state the previous
// one left. Changing the order of the steps changes what the later checks mean.
TEST_F(OptionsDialogDevicesTest, DeviceRowsAndTheRulesOfRadioButtonsAndTicks) {
    auto form = makeForm();
    OptionsDialog dialog(form.get());
    dialog.show();
    testing::clickTab(dialog.form()->optionsPageControl, dialog.form()->performanceTab);
    ASSERT_TRUE(dialog.gpuControlsShown);
    EXPECT_EQ(dialog.devicesLabel->text(),
              "Available devices and maximum allowed GPU memory usage:");
    EXPECT_TRUE(dialog.gpuLogLink->isHidden());
    EXPECT_EQ(dialog.deviceCheckBoxes[0]->text(), "Fake GPU with 2048 Mb available");
    EXPECT_EQ(dialog.deviceCheckBoxes[1]->text(), "Other GPU with ? Mb available");
    // The array has more slots than there are devices, and the unused ones stay null; code that
    // walks it must check for that.
    EXPECT_EQ(dialog.deviceCheckBoxes[2], nullptr);
    EXPECT_EQ(dialog.memorySliders[0]->preciseMinimum(), 5);
    EXPECT_EQ(dialog.memorySliders[0]->preciseMaximum(), 100);
    EXPECT_EQ(dialog.memorySliders[0]->preciseStep(), 5);
    EXPECT_EQ(dialog.memoryPercentLabels[1]->text(), "100%");
    EXPECT_EQ(dialog.memoryCaptionLabels[0]->text(), "of available GPU memory");

    // Nothing enabled: CPU only, the GPU group greyed.
    EXPECT_TRUE(dialog.cpuOnlyRadio->isChecked());
    EXPECT_FALSE(dialog.gpuGroup->isEnabled());
    // CPU and GPU with no device ticked ticks device 0.
    click(dialog.cpuAndGpuRadio);
    EXPECT_TRUE(dialog.deviceCheckBoxes[0]->isChecked());
    EXPECT_FALSE(dialog.deviceCheckBoxes[1]->isChecked());
    EXPECT_TRUE(dialog.gpuGroup->isEnabled());
    EXPECT_TRUE(dialog.memorySliders[0]->isEnabled());
    EXPECT_FALSE(dialog.memorySliders[1]->isEnabled());
    // Moving the slider updates its label at once. The 55 is also expected in the saved options
    // further down, after device 0 has been unticked and ticked again.
    dialog.memorySliders[0]->setPreciseValue(55);
    EXPECT_EQ(dialog.memoryPercentLabels[0]->text(), "55%");
    // Unticking the last device goes back to CPU only.
    click(dialog.deviceCheckBoxes[0]);
    EXPECT_TRUE(dialog.cpuOnlyRadio->isChecked());
    EXPECT_FALSE(dialog.gpuGroup->isEnabled());
    // GPU only greys the core count and is saved with the thread count.
    click(dialog.gpuOnlyRadio);
    EXPECT_TRUE(dialog.deviceCheckBoxes[0]->isChecked());
    click(dialog.deviceCheckBoxes[1]);
    EXPECT_FALSE(dialog.coresCombo->isEnabled());
    // The list is greyed for the user, but code can still set it. Index 2 stands for 3 threads,
    // and saving must store that even in GPU only mode.
    dialog.coresCombo->setCurrentIndex(2);
    LumoraOptions options;
    // The spy is made just before saving, so signals from the clicks above do not count, and one
    // save must give exactly one signal.
    QSignalSpy changed(&dialog, &BaseOptionsDialog::performanceParamsChanged);
    dialog.saveOptions(options);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(options.performance.gpuOnly, 1);
    EXPECT_EQ(options.performance.enabledDeviceCount, 2);
    EXPECT_EQ(options.performance.memoryPercent[0], 55u);
    EXPECT_EQ(options.numThreads, 3);
    testing::saveShot(&dialog, "preferences-performance-devices.png");
    // CPU only unticks every device and is saved with none enabled.
    click(dialog.cpuOnlyRadio);
    EXPECT_FALSE(dialog.deviceCheckBoxes[0]->isChecked());
    EXPECT_FALSE(dialog.deviceCheckBoxes[1]->isChecked());
    // Saved into the same object, which still holds two enabled devices and the GPU only flag, so
    // both must be actively cleared.
    dialog.saveOptions(options);
    EXPECT_EQ(options.performance.enabledDeviceCount, 0);
    EXPECT_EQ(options.performance.gpuOnly, 0);
    // Loading enabled devices without GPU only picks CPU and GPU.
    options.performance.deviceEnabled[1] = 1;
    options.performance.enabledDeviceCount = 1;
    options.performance.memoryPercent[1] = 30;
    dialog.loadOptions(options);
    EXPECT_TRUE(dialog.cpuAndGpuRadio->isChecked());
    EXPECT_TRUE(dialog.deviceCheckBoxes[1]->isChecked());
    EXPECT_EQ(dialog.memoryPercentLabels[1]->text(), "30%");
}

// The whole road from the menu: measure, search, accept, OK.
TEST_F(OptionsDialogTest, MenuOpensPreferencesThatMeasureSearchAndApply) {
    auto form = makeForm();
    MainMenu* menu = form->mainMenu;
    ASSERT_TRUE(menu->preferencesAction->isVisible());
    // The spy watches the editor form, not the dialog, to show that accepting the preferences
    // reaches the window that opened them.
    QSignalSpy optionsChanged(form.get(), &BaseFiltrationTaskEditorForm::optionsChanged);
    int chosenThreads = 0;
    bool searched = false;
    // This runs while trigger() below is still waiting for the dialog. Everything up to the click
    // on OK therefore happens with the preferences open.
    whenModal<OptionsDialog>([&](OptionsDialog& dialog) {
        Ui_OptionsDialog* ui = dialog.form();
        EXPECT_EQ(ui->optionsPageControl->currentWidget(), ui->generalTab);
        testing::clickTab(ui->optionsPageControl, ui->performanceTab);
        click(dialog.measureButton);
        // Both buttons stay disabled as long as a measurement runs, which keeps a second run from
        // being started and also gives the test a state to wait for.
        EXPECT_FALSE(dialog.measureButton->isEnabled());
        EXPECT_FALSE(dialog.optimizeButton->isEnabled());
        EXPECT_TRUE(dialog.measureProgressLabel->isVisible());
        testing::saveShot(&dialog, "preferences-performance-measuring.png");
        // Runs the event loop until the button is enabled again or a minute has passed, so the
        // dialog can receive the end of the measurement.
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.measureButton->isEnabled(); }, 60000));
        // The rate depends on the machine, so only its form is checked, with an exponent allowed.
        // Size and radius are fixed, as they come from the task.
        EXPECT_TRUE(QRegularExpression(R"(^[0-9.e+]+ frames/sec \(96x64 p, radius: 0\)$)")
                        .match(dialog.measureResultLabel->text())
                        .hasMatch())
            << dialog.measureResultLabel->text().toStdString();
        EXPECT_FALSE(dialog.measureProgressLabel->isVisible());
        testing::saveShot(&dialog, "preferences-performance-result.png");

        // The handler for the inner dialog has to be in place before the click on "Optimize..."
        // further down, which does not return until the inner dialog is closed.
        whenModal<DetectBestParametersDialog>([&](DetectBestParametersDialog& best) {
            Ui_detectBestParametersDialog* b = best.form();
            EXPECT_EQ(b->sizeCombo->currentText(), "96x64 p");
            click(b->startButton);
            EXPECT_TRUE(QTest::qWaitFor([&] { return b->acceptButton->isEnabled(); }, 120000));
            searched = b->bestParametersLabel->text().startsWith("Best combination: ");
            click(b->acceptButton);
        });
        click(dialog.optimizeButton);
        // The benchmark belongs to the preferences, so its best result can still be read after the
        // search dialog has closed. Index 0 means 1 thread, hence the + 1 in the comparison.
        const ProcessingResources best = dialog.benchmark->bestResources();
        EXPECT_EQ(dialog.coresCombo->currentIndex() + 1, int(best.cpuThreads));
        chosenThreads = dialog.coresCombo->currentIndex() + 1;
        click(ui->buttonBox->button(QDialogButtonBox::Ok));
    });
    menu->preferencesAction->trigger();
    // Without this check the test could pass although the inner callback never ran or found no
    // combination.
    EXPECT_TRUE(searched);
    EXPECT_EQ(optionsChanged.count(), 1);
    EXPECT_EQ(lumoraOptions->numThreads, chosenThreads);
    // The stored option and the live thread count are separate values, and OK must bring both to
    // the chosen number.
    EXPECT_EQ(cpuThreadCount.load(), chosenThreads);
    // A choice equal to what the store already gives is not written again,
    // so the store is judged by what it gives when read afresh.
    LumoraOptions readBack;
    readBack.load(*userSettings);
    EXPECT_EQ(readBack.numThreads, chosenThreads)
        << userSettings->allKeys().join(",").toStdString();
    EXPECT_EQ(form->windowTitle(), form->buildWindowTitle());
    // The search may settle on any count the machine offers, so both the singular and the plural
    // title are allowed for.
    EXPECT_EQ(form->windowTitle(),
              chosenThreads == 1
                  ? QString("Lumora plug-in (64-bit; using 1 CPU core)")
                  : QString("Lumora plug-in (64-bit; using %1 CPU cores)").arg(chosenThreads));
}

TEST_F(OptionsDialogTest, CancelStoresNothingAndAcceptRefreshesTheTitle) {
    // Makes sure that the list has an entry at index 2 for both rounds below.
    applicationPaths->processorCount = std::max(applicationPaths->processorCount, 4);
    auto form = makeForm();
    MainMenu* menu = form->mainMenu;
    QSignalSpy optionsChanged(form.get(), &BaseFiltrationTaskEditorForm::optionsChanged);
    const QString storedBefore = userSettings->value("ProfileDir").toString();
    whenModal<OptionsDialog>([&](OptionsDialog& dialog) {
        // A thread count and a folder are both changed, so that Cancel has edits on two pages to
        // throw away.
        dialog.coresCombo->setCurrentIndex(2);
        click(dialog.form()->resetProfileDirButton);
        EXPECT_EQ(dialog.form()->profileEdit->dir(), applicationPaths->defaultProfileDir);
        click(dialog.form()->buttonBox->button(QDialogButtonBox::Cancel));
    });
    menu->preferencesAction->trigger();
    EXPECT_EQ(optionsChanged.count(), 0);
    // Options in memory, the settings store and the window title are checked separately, since any
    // of them could have changed without the others.
    EXPECT_EQ(lumoraOptions->numThreads, 1);
    EXPECT_EQ(lumoraOptions->profileDir, environment_.root() + "/profiles");
    EXPECT_EQ(userSettings->value("ProfileDir").toString(), storedBefore);
    EXPECT_EQ(form->windowTitle(), "Lumora plug-in (64-bit; using 1 CPU core)");

    // The same choice again, this time confirmed: index 2 gives 3 threads, and the spy's count
    // goes from 0 to 1.
    whenModal<OptionsDialog>([&](OptionsDialog& dialog) {
        dialog.coresCombo->setCurrentIndex(2);
        click(dialog.form()->buttonBox->button(QDialogButtonBox::Ok));
    });
    menu->preferencesAction->trigger();
    EXPECT_EQ(optionsChanged.count(), 1);
    EXPECT_EQ(lumoraOptions->numThreads, 3);
    EXPECT_EQ(form->windowTitle(), "Lumora plug-in (64-bit; using 3 CPU cores)");
}

TEST_F(OptionsDialogTest, FolderCheckKeepsTheDialogOpenOnTheFoldersPage) {
    auto form = makeForm();
    std::vector<QString> messages;
    DialogHooks hooks;
    // Stands in for the message box, which would otherwise wait for a user; it records the text
    // and answers OK.
    hooks.messageBox = [&](const MessageBoxRequest& request) {
        messages.push_back(request.text);
        return QMessageBox::Ok;
    };
    const DialogHooks previous = setDialogHooks(hooks);
    OptionsDialog dialog(form.get());
    dialog.show();
    // Both folders are emptied so that one message has to list the two of them.
    dialog.form()->profileEdit->setDir("");
    dialog.form()->presetEdit->setDir("");
    click(dialog.form()->buttonBox->button(QDialogButtonBox::Ok));
    // The hooks are global and this one refers to a local vector. They are put back before the
    // first ASSERT, which would leave the test early on failure.
    setDialogHooks(previous);
    // An ASSERT, because the next line reads the first message. Exactly one means the folders are
    // reported together and not one box each.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Please specify the following folders:\n* " +
                               dialog.form()->profileEdit->toolTip() + "\n* " +
                               dialog.form()->presetEdit->toolTip());
    // OK was refused: the dialog stays open, moves to the page where the folders can be corrected,
    // and leaves the options as they were.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.form()->optionsPageControl->currentWidget(), dialog.form()->foldersTab);
    EXPECT_EQ(lumoraOptions->profileDir, environment_.root() + "/profiles");
}

// OK while a measurement runs: the measurement ends before the new settings
// go live, so it cannot put its saved settings back over them.
TEST_F(OptionsDialogTest, OkDuringAMeasurementKeepsTheAcceptedThreadCount) {
    applicationPaths->processorCount = std::max(applicationPaths->processorCount, 4);
    // The old count is 2 in the options and live, and the accepted one will be 3. If the
    // measurement restored its saved settings too late, the checks at the end would find a 2.
    lumoraOptions->numThreads = 2;
    cpuThreadCount = 2;
    auto form = makeForm();
    bool wasRunning = false;
    whenModal<OptionsDialog>([&](OptionsDialog& dialog) {
        // A large frame and a wide radius make the work heavy enough for the measurement to be
        // still running when OK is clicked.
        dialog.benchmark->setFrameSize(1920, 1080);
        dialog.benchmark->setTemporalRadius(5);
        dialog.coresCombo->setCurrentIndex(2);
        click(dialog.measureButton);
        wasRunning = dialog.runner->isRunning();
        click(dialog.form()->buttonBox->button(QDialogButtonBox::Ok));
    });
    form->mainMenu->preferencesAction->trigger();
    // Lets events left over from the ended measurement arrive before the check, as a late one
    // might still change the thread count.
    QCoreApplication::processEvents();
    // Shows that the case was really met; had the measurement ended before OK, the other checks
    // would prove nothing.
    EXPECT_TRUE(wasRunning);
    EXPECT_EQ(lumoraOptions->numThreads, 3);
    EXPECT_EQ(cpuThreadCount.load(), 3);
}

// On a clock where every timed iteration lasts 130 ms the page shows
// 1 frame / 130 ms x 1000 with the measured frame.
TEST_F(OptionsDialogTest, MeasureShowsTheRateOfTheMeasuredTimes) {
    auto form = makeForm();
    // Every timed iteration takes 130 ms on this clock, so the rate is 1000 / 130 = 7.692...,
    // shown as 7.69 on any machine.
    testing::ScopedTestClock clock(130.0);
    QString shown;
    whenModal<OptionsDialog>([&](OptionsDialog& dialog) {
        testing::clickTab(dialog.form()->optionsPageControl, dialog.form()->performanceTab);
        click(dialog.measureButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.measureButton->isEnabled(); }, 60000));
        // Copied before Cancel, as the label cannot be relied on once the dialog has closed.
        shown = dialog.measureResultLabel->text();
        click(dialog.form()->buttonBox->button(QDialogButtonBox::Cancel));
    });
    form->mainMenu->preferencesAction->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.toStdString(), "7.69 frames/sec (96x64 p, radius: 0)");
}

// A device manager without devices through which the phases of a run refuse
// allocations: the benchmark applies the settings of every trial after
// setting its thread count, so the trials whose thread count is listed run
// with every allocation refused, as do test frames prepared while `refusing`.
class AllocationRefusingManager : public testing::FakeDeviceManager {
public:
    // Switches the refusal on or off with each call, so a refused trial does not affect the next
    // one. With {1} listed, the trial on one thread runs refused and the trial on two threads
    // lifts it again.
    bool applySettings(const PerformanceSettings& settings, bool wait) override {
        refuseAllocationsForTesting(refusedThreads.count(cpuThreadCount.load()) != 0);
        return FakeDeviceManager::applySettings(settings, wait);
    }
    std::set<int64_t> refusedThreads;
};

// Allocations refused at each phase of a measurement and of the search (the
// test frames; every trial; one of the two trials; none), from the page's
// "Benchmark" and through "Optimize...": a run whose frames failed shows no
// rate and why, the search offers only a combination that ran whole, and a
// failed search leaves the page's choice as it was.
TEST_F(OptionsDialogTest, RunsWithRefusedAllocationsClaimOnlyWhatTheyMeasured) {
    // Two processors give the search exactly two trials, on one and on two threads, which the rows
    // below can fail separately.
    applicationPaths->processorCount = 2;
    livePerformanceSettings = PerformanceSettings();
    AllocationRefusingManager manager;
    gpuDeviceManager = &manager;
    // The more threads, the faster: the best is the last trial that ran whole.
    testing::ScopedScriptedRates rates([] { return 10.0f * float(cpuThreadCount.load()); });
    // One scenario: where allocations are refused. The name labels failures and also goes into the
    // names of the screenshots.
    struct Row {
        const char* name;
        bool testFrames;            // the test frames are made with allocations refused
        std::set<int64_t> threads;  // trials (and the measurement) run with allocations refused
    };
    const Row rows[] = {
        {"nothing-refused", false, {}},         {"test-frames-refused", true, {}},
        {"every-trial-refused", false, {1, 2}}, {"second-trial-refused", false, {2}},
        {"first-trial-refused", false, {1}},
    };
    auto form = makeForm();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        manager.refusedThreads = row.threads;
        // The page measures with the first entry of the list, one thread, so a listed 1 makes it
        // fail while a listed 2 does not matter.
        const bool measureFails = row.testFrames || row.threads.count(1) != 0;
        // Two threads win unless their trial is refused: {} and {1} give 2, and {2} gives 1. For
        // {1, 2} this also yields 1, but that value is not used because the search fails as a
        // whole.
        const int bestThreads = row.testFrames ? 0 : row.threads.count(2) == 0 ? 2 : 1;
        const bool searchFails = row.testFrames || row.threads.size() == 2;
        OptionsDialog dialog(form.get());
        dialog.show();
        testing::clickTab(dialog.form()->optionsPageControl, dialog.form()->performanceTab);
        dialog.coresCombo->setCurrentIndex(0);

        // Set just before the click, so that the frames prepared for the run meet the refusal
        // while the dialog itself was built normally.
        refuseAllocationsForTesting(row.testFrames);
        click(dialog.measureButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.measureButton->isEnabled(); }, 60000));
        // Lifted as soon as the run has ended, so that the test's own strings and the screenshot
        // can be allocated.
        refuseAllocationsForTesting(false);
        const std::string shown = dialog.measureResultLabel->text().toStdString();
        if (measureFails) {
            const std::string reason = dialog.benchmark->failureReason();
            EXPECT_EQ(reason.empty(), false);
            if (row.testFrames) EXPECT_EQ(reason, "test frames do not fit in memory");
            // A failed run puts "none" and the benchmark's reason in place of the rate, so no
            // number is shown that was not measured.
            EXPECT_EQ(shown, "none, " + reason);
        } else {
            EXPECT_TRUE(std::regex_match(
                shown, std::regex(R"([0-9.e+]+ frames/sec \(96x64 p, radius: 0\))")))
                << shown;
        }
        testing::saveShot(&dialog, QString("preferences-measure-%1.png").arg(row.name));

        QString label;
        QString log;
        bool acceptable = false;
        // Starts at a value that neither outcome gives, so it cannot be mistaken for the 0 of a
        // failed search or the 100 of a finished one.
        int progress = -1;
        whenModal<DetectBestParametersDialog>([&](DetectBestParametersDialog& best) {
            Ui_detectBestParametersDialog* b = best.form();
            refuseAllocationsForTesting(row.testFrames);
            click(b->startButton);
            // Waits for the start button, which comes back after success and failure alike. The
            // accept button stays disabled after a failed search, so waiting for it would run into
            // the timeout.
            EXPECT_TRUE(QTest::qWaitFor([&] { return b->startButton->isEnabled(); }, 120000));
            refuseAllocationsForTesting(false);
            label = b->bestParametersLabel->text();
            log = b->logTextEdit->toPlainText();
            acceptable = b->acceptButton->isEnabled();
            progress = b->progressBar->value();
            testing::saveShot(&best, QString("best-parameters-%1.png").arg(row.name));
            // After a failed search this click lands on a disabled button and does nothing. The
            // dialog is then still visible and has to be cancelled, or the click that opened it
            // would never return.
            click(b->acceptButton);
            if (best.isVisible()) click(b->cancelButton);
        });
        click(dialog.optimizeButton);
        // Read after the search, so it is the reason of the search and not that of the measurement
        // before it.
        const std::string reason = dialog.benchmark->failureReason();
        EXPECT_EQ(acceptable, !searchFails);
        EXPECT_EQ(progress, searchFails ? 0 : 100);
        // Each trial leaves one kind of trace in the log: no line at all when the frames could not
        // be made, "failed: " with its reason when refused, and a rate otherwise.
        for (int threads = 1; threads <= 2; ++threads) {
            const QString trial =
                QString::fromStdString(countText(uint64_t(threads), "core")) + ": ";
            if (row.testFrames) {
                EXPECT_FALSE(log.contains(trial)) << log.toStdString();
            } else if (row.threads.count(threads) != 0) {
                EXPECT_TRUE(log.contains(trial + "failed: ")) << log.toStdString();
            } else {
                EXPECT_TRUE(log.contains(QRegularExpression(trial + "[0-9.e+]+ frames/sec\n")))
                    << log.toStdString();
            }
        }
        if (searchFails) {
            EXPECT_EQ(label.toStdString(), "No best combination: " + reason);
            EXPECT_TRUE(log.endsWith(
                QString::fromStdString("\nCould not detect best combination: " + reason + "\n")))
                << log.toStdString();
            EXPECT_FALSE(log.contains("Best combination: "));
            EXPECT_EQ(dialog.coresCombo->currentIndex(), 0) << "nothing is taken over";
        } else {
            const std::string best = countText(uint64_t(bestThreads), "core");
            EXPECT_TRUE(
                label.startsWith(QString::fromStdString("Best combination: " + best + " - ")))
                << label.toStdString();
            EXPECT_TRUE(log.endsWith(QString::fromStdString("\nBest combination: " + best + "\n")))
                << log.toStdString();
            // List indices start at 0 for one thread, so a best of 2 selects index 1, and with the
            // second trial refused the choice stays at index 0.
            EXPECT_EQ(dialog.coresCombo->currentIndex(), bestThreads - 1);
        }
        click(dialog.form()->buttonBox->button(QDialogButtonBox::Cancel));
    }
    // Checked after all rows: several searches changed the list to two threads, yet each dialog
    // was cancelled.
    EXPECT_EQ(lumoraOptions->numThreads, 1) << "Cancel stores nothing";
}

TEST_F(OptionsDialogTest, HelpKeyOpensNothingWithoutAHelpFile) {
    // Cleared before the dialog is built, since the shortcut is expected not to exist at all, not
    // merely to be inactive.
    helpFilePresent = 0;
    auto form = makeForm();
    OptionsDialog dialog(form.get());
    EXPECT_EQ(dialog.helpShortcut, nullptr);
}

// The same fixture with a task that was never given a frame, because a width of 0 skips that step
// in the base constructor.
class EmptyFrameOptionsDialogTest : public OptionsDialogTest {
protected:
    EmptyFrameOptionsDialogTest() : OptionsDialogTest(0, 0) {}
};

// An editor window without pixels offers no 0 x 0 frame: neither as the
// benchmark's defaults nor in the size list.
TEST_F(EmptyFrameOptionsDialogTest, AnImageWithoutPixelsGivesNoEmptyFrame) {
    // Set here and not in the fixture, whose constructor resets the defaults. They serve as the
    // size to fall back on and must come out unchanged at the end.
    benchmarkFrameDefaults.width = 720;
    benchmarkFrameDefaults.height = 576;
    auto form = makeForm();
    {
        OptionsDialog dialog(form.get());
        DetectBestParametersDialog best(&dialog, dialog.runner);
        // An entry for the empty frame would raise this count; the loop also looks for its text,
        // and the selected size must be the one from the defaults.
        EXPECT_EQ(best.form()->sizeCombo->count(), 6);
        for (int i = 0; i < best.form()->sizeCombo->count(); ++i)
            EXPECT_FALSE(best.form()->sizeCombo->itemText(i).startsWith("0x"));
        EXPECT_EQ(best.form()->sizeCombo->currentText(), "720x576 p");
    }
    EXPECT_FALSE(benchmarkFrameDefaultsTaken);
    EXPECT_EQ(benchmarkFrameDefaults.width, 720u);
    EXPECT_EQ(benchmarkFrameDefaults.height, 576u);
}

TEST_F(OptionsDialogTest, ScreenshotsOfEveryPageInBothThemes) {
    auto form = makeForm();
    for (const char* theme : {"normal", "reduced"}) {
        // The theme belongs to the whole application, so it is switched before the dialog is built
        // and set back to normal after the loop.
        if (QString(theme) == "reduced") {
            ApplicationStylist::instance()->applyReducedBrightnessTheme(0.2f);
        }
        OptionsDialog dialog(form.get());
        dialog.show();
        // Pages and names are matched by position, so both arrays must keep the same order.
        QWidget* pages[] = {dialog.form()->generalTab, dialog.form()->profilingTab,
                            dialog.form()->performanceTab, dialog.form()->foldersTab};
        const char* names[] = {"general", "profiling", "performance", "folders"};
        for (int i = 0; i < 4; ++i) {
            dialog.form()->optionsPageControl->setCurrentWidget(pages[i]);
            testing::saveShot(&dialog, QString("preferences-%1-%2.png").arg(names[i], theme));
        }
    }
    ApplicationStylist::instance()->applyNormalTheme();
}

}  // namespace
}  // namespace lumora
