// The preview tab driven as a user would: a built profile, the live preview
// of the visible area, the settings panels, the preset commands.
#include "ui/editor/PreviewPage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsRectItem>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "app/LEThread.h"
#include "app/PXPreview.h"
#include "app/PXTask.h"
#include "engine/ChannelFilterParameters.h"
#include "engine/FilterEngine.h"
#include "engine/FilterRecords.h"
#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "engine/image/Image.h"
#include "profiles/PresetFile.h"
#include "profiles/SettingsValidation.h"
#include "tests/ui/editor/support/FilterPanelTestSupport.h"
#include "tests/ui/editor/support/ProfilePageFixture.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/editor/PreviewPageAdvancedSidePanel.h"
#include "ui/editor/PreviewPageSimpleSidePanel.h"
#include "ui/editor/PreviewPageToolbar.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/PreciseSlider.h"
#include "ui/viewer/PreviewPageView.h"
#include "ui/viewer/ZoomViewLabelGraphicsItem.h"

namespace lumora {
namespace {

using testing::kFlatLeft;
using testing::kFlatTop;

// Collects the warnings Qt prints while it lives, from any thread, except
// the offscreen platform's notes on window calls it does not carry out.
class QtWarningRecorder {
public:
    QtWarningRecorder() {
        current() = this;
        previous_ = qInstallMessageHandler(&QtWarningRecorder::record);
    }
    ~QtWarningRecorder() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    QtWarningRecorder(const QtWarningRecorder&) = delete;
    QtWarningRecorder& operator=(const QtWarningRecorder&) = delete;

    std::string warnings() {
        std::lock_guard<std::mutex> guard(mutex_);
        return warnings_.join('\n').toStdString();
    }

private:
    static QtWarningRecorder*& current() {
        static QtWarningRecorder* recorder = nullptr;
        return recorder;
    }
    static void record(QtMsgType type, const QMessageLogContext&, const QString& text) {
        QtWarningRecorder* recorder = current();
        if (recorder == nullptr || type == QtDebugMsg || type == QtInfoMsg) return;
        if (text.startsWith(QLatin1String("This plugin does not support"))) return;
        std::lock_guard<std::mutex> guard(recorder->mutex_);
        recorder->warnings_ << text;
    }

    QtMessageHandler previous_ = nullptr;
    std::mutex mutex_;
    QStringList warnings_;
};

class PreviewPageTest : public testing::ProfilePageFixture {
protected:
    PreviewPageTest() : ProfilePageFixture("PreviewPage") {}

    PreviewPage& preview() const {
        return *static_cast<PreviewPage*>(form->pages[FiltrationTaskEditorForm::previewPageIndex]);
    }
    PreviewPageView& previewView() const { return *preview().view; }

    // Opens the window and builds the profile from the flat patch.
    void openWithProfile(int width = 800, int height = 600) {
        open(width, height);
        QSignalSpy built(&task, &PXTask::finishedBuildProfile);
        ASSERT_TRUE(task.buildProfile(task.inputImage, kFlatLeft + 40, kFlatTop + 40, 160, 160, 0));
        ASSERT_TRUE(built.wait(120000));
        ASSERT_TRUE(waitForProfileWork());
        QApplication::processEvents();
        ASSERT_NE(task.profile->analysis.built, 0);
    }

    // The click alone: the tab switch is handled before any event of a
    // worker can be delivered.
    void pressTab(int tab) {
        QTabBar* bar = form->modeTabs->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(tab).center());
    }
    void clickTab(int tab) {
        pressTab(tab);
        QApplication::processEvents();
    }

    // Lets the running preview end and its result arrive.
    bool waitForPreview(int timeoutMs = 60000) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            // The progress timer clears the percentage after the run.
            if (!preview().preview->isRunning() && !preview().previewWanted &&
                previewView().progress == -1)
                return true;
            QTest::qWait(10);
        }
        return false;
    }
    // Lets a stopped preview's thread end; a loaded machine may need seconds.
    bool waitForStop(int timeoutMs = 30000) {
        QElapsedTimer clock;
        clock.start();
        while (preview().preview->isRunning() && clock.elapsed() < timeoutMs) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            QTest::qWait(10);
        }
        return !preview().preview->isRunning();
    }
    int starts() const { return preview().preview->serial; }

    // Mean absolute difference of the luma of the shown overlay and of the
    // source over the overlay's rectangle.
    double overlayDistanceFromSource() const {
        const Image* overlay = previewView().drawer->overlay;
        const QRect r = previewView().drawer->overlayRect;
        if (overlay == nullptr) return -1;
        double sum = 0;
        long long count = 0;
        float a[4], b[4];
        for (int y = 0; y < r.height(); y += 2) {
            for (int x = 0; x < r.width(); x += 2) {
                overlay->samplePixel(x, y, &a[0], &a[1], &a[2], &a[3]);
                task.inputImage->samplePixel(r.left() + x, r.top() + y, &b[0], &b[1], &b[2], &b[3]);
                const auto luma = [](const float* v) {
                    return 0.299f * v[0] + 0.587f * v[1] + 0.114f * v[2];
                };
                sum += std::fabs(luma(a) - luma(b));
                ++count;
            }
        }
        return sum / double(count);
    }

    void mouseOnView(QEvent::Type type, QPoint imagePos, Qt::MouseButton button,
                     Qt::MouseButtons held) {
        PreviewPageView& v = previewView();
        const QPoint at = v.mapFromScene(QPointF(imagePos) + QPointF(0.5, 0.5));
        QMouseEvent event(type, at, v.viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(v.viewport(), &event);
        QApplication::processEvents();
    }

    void screenshot(const char* name) {
        EXPECT_TRUE(form->grab().save(testing::artefactPath(name))) << name;
    }
};

TEST_F(PreviewPageTest, APreviewArrivesAndFollowsTheLuminanceAmount) {
    openWithProfile();
    clickTab(1);
    ASSERT_EQ(form->currentPageIndex(), FiltrationTaskEditorForm::previewPageIndex);
    ASSERT_TRUE(waitForPreview());
    PreviewPageView& v = previewView();
    ASSERT_TRUE(v.drawer->showsOverlay());
    EXPECT_EQ(v.drawer->overlay, preview().previewImage) << "the page's own copy is shown";
    EXPECT_EQ(v.previewLabel->text, "Filtered");
    EXPECT_TRUE(form->windowTitle().startsWith("Lumora") || !form->windowTitle().isEmpty());
    const double filteredDistance = overlayDistanceFromSource();
    EXPECT_GT(filteredDistance, 0.5) << "the default filter visibly smooths the noise";
    screenshot("preview-page-filtered.png");

    // Luminance noise reduction typed down to 0 in the Standard panel.
    auto* panel = static_cast<PreviewPageSimpleSidePanel*>(preview().standardPanel);
    ASSERT_TRUE(panel->isVisible());
    const int before = starts();
    testing::typeIntoLabel(*panel->luminancePercentNRALabel, "0", Qt::Key_Return);
    EXPECT_EQ(task.filterSettings->channelReductionAmounts[0], 0.0f);
    ASSERT_TRUE(waitForPreview());
    EXPECT_EQ(starts() - before, 1) << "one change, one new preview";
    ASSERT_TRUE(v.drawer->showsOverlay());
    const double unfilteredDistance = overlayDistanceFromSource();
    EXPECT_LT(unfilteredDistance, filteredDistance * 0.25)
        << unfilteredDistance << " vs " << filteredDistance;
    std::printf("luma distance from the source: %.3f with the defaults, %.3f at 0 %%\n",
                filteredDistance, unfilteredDistance);

    // Holding the left button over the preview shows the source.
    const QPoint inside = v.previewRect.center();
    mouseOnView(QEvent::MouseMove, inside, Qt::NoButton, Qt::NoButton);
    mouseOnView(QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(v.drawer->showsOverlay());
    EXPECT_EQ(v.previewLabel->text, "Original");
    screenshot("preview-page-original-held.png");
    mouseOnView(QEvent::MouseButtonRelease, inside, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(v.drawer->showsOverlay());
    EXPECT_EQ(v.previewLabel->text, "Filtered");
}

// A frame larger than a preview may be: zoomed out, the preview covers the
// centre of the visible area, outlined, with its progress while it runs.
// Each preview times itself from its own start, and Qt has nothing to
// complain about on the way.
TEST_F(PreviewPageTest, APreviewRestartsItsStopwatchAndQtWarnsNothing) {
    openWithProfile();
    const int64_t stampOfConstruction = preview().previewStopwatch;
    QtWarningRecorder recorder;
    clickTab(1);
    ASSERT_TRUE(waitForPreview());
    ASSERT_TRUE(previewView().drawer->showsOverlay());
    const int64_t stampOfFirst = preview().previewStopwatch;
    EXPECT_GT(stampOfFirst, stampOfConstruction);

    testing::typeIntoLabel(*static_cast<PreviewPageSimpleSidePanel*>(preview().standardPanel)
                                ->luminancePercentNRALabel,
                           "30", Qt::Key_Return);
    ASSERT_TRUE(waitForPreview());
    EXPECT_GT(preview().previewStopwatch, stampOfFirst);
    EXPECT_EQ(recorder.warnings(), "");
}

TEST_F(PreviewPageTest, ALargeFrameShowsProgressThenTheOutlinedOverlay) {
    openWithProfile(6000, 4000);
    clickTab(1);
    PreviewPageView& v = previewView();
    v.changeZoom(1);  // 10 %: the whole frame is visible
    QApplication::processEvents();
    ASSERT_TRUE(v.toImagePixelRect(v.visibleImageRect(0)).contains(QRect(0, 0, 6000, 4000)));
    EXPECT_EQ(v.previewRect, QRect(QPoint(196, 130), QPoint(5803, 3868)));

    // Progress shows in the label while the worker runs.
    QElapsedTimer clock;
    clock.start();
    while (preview().preview->isRunning() && v.progress <= 0 && clock.elapsed() < 60000) {
        QTest::qWait(20);
    }
    if (preview().preview->isRunning()) {
        EXPECT_TRUE(v.previewLabel->text.endsWith("%")) << v.previewLabel->text.toStdString();
        screenshot("preview-page-progress.png");
    }
    ASSERT_TRUE(waitForPreview(120000));
    EXPECT_TRUE(v.drawer->showsOverlay());
    EXPECT_EQ(v.previewLabel->text, "Filtered");
    EXPECT_TRUE(v.dashedOutlineItem->isVisible());
    screenshot("preview-page-filtered-outline.png");
}

TEST_F(PreviewPageTest, APresetSavedAsPLoadsBackAndNothingIsReplacedUnasked) {
    openWithProfile();
    clickTab(1);
    form->setEditorMode(1);
    auto* panel = static_cast<PreviewPageAdvancedSidePanel*>(preview().advancedPanel);
    testing::stepSlider(*panel->highNLSlider, 3);
    testing::stepSlider(*panel->ch2NLSlider, -2);
    testing::typeIntoLabel(*panel->ch1PercentNRALabel, "35", Qt::Key_Return);
    QTest::mouseClick(panel->smoothEdgesCheckBox, Qt::LeftButton);
    const FilterSettings saved = *task.filterSettings;

    const QString root = environment_.root();
    chosenFiles = {root + "/p"};
    panel->presetSaveButton->click();
    ASSERT_EQ(fileDialogs.size(), 1u);
    EXPECT_EQ(fileDialogs[0].caption, "Save Filter Preset As");
    EXPECT_EQ(fileDialogs[0].filter, "Lumora Filter Preset (*.lfp)");  // the built-in translation
    ASSERT_TRUE(QFileInfo::exists(root + "/p.lfp"));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(QFileInfo(task.presetName()).completeBaseName(), "p");

    preview().resetFilter();
    EXPECT_NE(*task.filterSettings, saved);
    chosenFiles = {root + "/p.lfp"};
    panel->presetOpenButton->click();
    EXPECT_EQ(*task.filterSettings, saved)
        << testing::describeSettings(*task.filterSettings).toStdString();
    EXPECT_EQ(panel->highNLSlider->preciseValue(), 15);

    // The next save proposes "p" in the folder it used; typing "default"
    // where default.lfp exists asks before replacing it.
    QFile existing(root + "/default.lfp");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep");
    existing.close();
    struct Case {
        QString typed;
        QMessageBox::StandardButton answer;
        bool asks, replaced;
    };
    const Case cases[] = {
        {root + "/default", QMessageBox::No, true, false},
        {root + "/default", QMessageBox::Yes, true, true},
        // The dialog itself confirmed this exact name.
        {root + "/default.lfp", QMessageBox::No, false, true},
    };
    for (const Case& c : cases) {
        QFile::remove(root + "/default.lfp");
        QFile keep(root + "/default.lfp");
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
        keep.write("keep");
        keep.close();
        messages.clear();
        fileDialogs.clear();
        answers = {c.answer};
        chosenFiles = {c.typed};
        preview().savePreset();
        ASSERT_EQ(fileDialogs.size(), 1u);
        EXPECT_EQ(QFileInfo(fileDialogs[0].dir).absolutePath(), QFileInfo(root).absoluteFilePath());
        EXPECT_EQ(messages.size(), c.asks ? 1u : 0u) << c.typed.toStdString();
        if (c.asks) {
            EXPECT_EQ(messages[0].text, "default.lfp already exists.\nDo you want to replace it?");
        }
        EXPECT_EQ(QFileInfo(root + "/default.lfp").size() != 4, c.replaced)
            << c.typed.toStdString();
    }
}

// A preset that breaks the render's checks of "PrivateData" is refused on
// load with the format error, so that its values reach neither the
// controls nor the preview nor Apply; the settings and the name stay.
TEST_F(PreviewPageTest, APresetTheRenderWouldRefuseIsRefusedOnLoad) {
    openWithProfile();
    clickTab(1);
    form->setEditorMode(1);
    auto* panel = static_cast<PreviewPageAdvancedSidePanel*>(preview().advancedPanel);
    const FilterSettings before = *task.filterSettings;
    const QString nameBefore = task.presetName();
    struct Case {
        const char* name;
        void (*spoil)(FilterSettings&);
    };
    const Case cases[] = {
        {"nan-level", [](FilterSettings& s) { s.noiseLevels[0] = std::nanf(""); }},
        {"infinite-amount", [](FilterSettings& s) { s.channelReductionAmounts[1] = INFINITY; }},
        {"huge-level", [](FilterSettings& s) { s.channelNoiseLevels[2] = 3e38f; }},
        {"negative-level", [](FilterSettings& s) { s.noiseLevels[1] = -5.0f; }},
        {"huge-sharpening", [](FilterSettings& s) { s.sharpeningAmounts[0] = 1e9f; }},
        {"option-2", [](FilterSettings& s) { s.smoothEdges = 2; }},
    };
    for (const Case& c : cases) {
        FilterSettings spoiled = defaultFilterSettings[1];
        c.spoil(spoiled);
        const QString path = environment_.root() + "/" + c.name + ".lfp";
        ASSERT_EQ(saveFilterPreset(&spoiled, QFile::encodeName(path).constData()), 0);
        messages.clear();
        chosenFiles = {path};
        QTest::mouseClick(panel->presetOpenButton, Qt::LeftButton);
        ASSERT_EQ(messages.size(), 1u) << c.name;
        EXPECT_EQ(messages[0].caption, "Information");
        EXPECT_EQ(messages[0].text.toStdString(),
                  "Lumora tried to load filter preset from file:\n " + path.toStdString() +
                      ".\n\nFile reading error or format error.\n\nThe value refused: " +
                      filterSettingsFault(spoiled) + ".");
        EXPECT_EQ(*task.filterSettings, before) << c.name;
        EXPECT_EQ(task.presetName(), nameBefore);
        EXPECT_EQ(panel->highNLSlider->preciseValue(), 0);
    }
}

// Whatever the controls are set to, the settings pass the render's checks.
TEST_F(PreviewPageTest, NoControlWritesSettingsTheRenderRefuses) {
    openWithProfile();
    clickTab(1);
    form->setEditorMode(1);
    auto* panel = static_cast<PreviewPageAdvancedSidePanel*>(preview().advancedPanel);
    for (int key : {Qt::Key_End, Qt::Key_Home}) {
        for (QCheckBox* box : panel->findChildren<QCheckBox*>()) {
            if (box->isEnabled()) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, 6));
        }
        for (PreciseSlider* slider : panel->findChildren<PreciseSlider*>()) {
            if (!slider->isEnabled()) continue;
            slider->setFocus();
            QTest::keyClick(slider, Qt::Key(key));
            EXPECT_EQ(filterSettingsFault(*task.filterSettings), "")
                << slider->objectName().toStdString();
        }
        EXPECT_EQ(task.filterSettings->noiseLevels[0], key == Qt::Key_End ? 2.5f : 0.0f);
    }
    {
        testing::MessageBoxAnswerer answerer({"Switch to Standard mode"});
        form->setEditorMode(0);
    }
    auto* standard = static_cast<PreviewPageSimpleSidePanel*>(preview().standardPanel);
    for (PreciseSlider* slider : standard->findChildren<PreciseSlider*>()) {
        QTest::keyClick(slider, Qt::Key_End);
        EXPECT_EQ(filterSettingsFault(*task.filterSettings), "")
            << slider->objectName().toStdString();
    }
}

TEST_F(PreviewPageTest, OneRestartPerChangeAndAHiddenPageWaits) {
    openWithProfile();
    // On the profile page a change only marks the preview as wanted.
    int before = starts();
    task.resetNoiseReductionSettings();
    FilterSettings changed = *task.filterSettings;
    changed.channelReductionAmounts[0] = 0.3f;
    task.setFilterSettings(&changed, 0);
    QApplication::processEvents();
    EXPECT_EQ(starts(), before);
    EXPECT_TRUE(preview().previewWanted);

    // Coming to the page starts it once.
    clickTab(1);
    ASSERT_TRUE(waitForPreview());
    EXPECT_EQ(starts() - before, 1);
    ASSERT_TRUE(previewView().drawer->showsOverlay());

    // A change starts one preview at once; a change while it runs stops it
    // and exactly one new one starts after it ended.
    // The worker, done or not, stays with the preview until the event loop
    // delivers its end, so nothing here depends on how fast it runs.
    before = starts();
    changed.channelReductionAmounts[0] = 0.5f;
    task.setFilterSettings(&changed, 0);
    EXPECT_EQ(starts() - before, 1);
    ASSERT_NE(preview().preview->worker, nullptr);
    changed.channelReductionAmounts[0] = 0.7f;
    task.setFilterSettings(&changed, 0);
    EXPECT_EQ(starts() - before, 1) << "the second waits for the first to end";
    ASSERT_TRUE(waitForPreview());
    EXPECT_EQ(starts() - before, 2);
    EXPECT_TRUE(previewView().drawer->showsOverlay());

    // Leaving the page asks the running preview to stop; a change while the
    // page is hidden starts nothing, and coming back starts it once. (The
    // stopped run may still have finished first and shown its result.)
    changed.channelReductionAmounts[0] = 0.9f;
    task.setFilterSettings(&changed, 0);
    LEThread* leftRunning = preview().preview->worker;
    ASSERT_NE(leftRunning, nullptr);
    before = starts();
    pressTab(0);
    ASSERT_EQ(form->currentPageIndex(), FiltrationTaskEditorForm::profilePageIndex);
    EXPECT_TRUE(leftRunning->isCancelled());
    changed.channelReductionAmounts[0] = 0.8f;
    task.setFilterSettings(&changed, 0);
    EXPECT_TRUE(waitForStop());
    QApplication::processEvents();
    EXPECT_EQ(starts(), before);
    ASSERT_TRUE(preview().previewWanted);
    clickTab(1);
    ASSERT_TRUE(waitForPreview());
    EXPECT_EQ(starts() - before, 1);
    EXPECT_TRUE(previewView().drawer->showsOverlay());

    // An empty rectangle starts nothing and is still remembered as wanted.
    before = starts();
    previewView().previewRect = QRect(0, 0, -1, -1);
    preview().onPreviewRectChanged();
    QApplication::processEvents();
    EXPECT_EQ(starts(), before);
    EXPECT_TRUE(preview().previewWanted);
}

TEST_F(PreviewPageTest, AChannelChangeDropsTheOverlayAndYFreqShowsInTwoByTwo) {
    openWithProfile();
    clickTab(1);
    form->setEditorMode(1);
    ASSERT_TRUE(waitForPreview());
    ASSERT_TRUE(previewView().drawer->showsOverlay());

    // Y Freq: the overlay goes at once, a preview for channel 1 follows.
    QSignalSpy channel(&task, &PXTask::freqImageChannelChanged);
    const int before = starts();
    preview().setViewerMode(3, 0);
    ASSERT_GE(channel.count(), 1);
    EXPECT_EQ(task.freqChannel, 1);
    EXPECT_FALSE(previewView().drawer->showsOverlay()) << "the old channel's result goes at once";
    ASSERT_TRUE(waitForPreview());
    EXPECT_EQ(starts() - before, 1);
    EXPECT_EQ(preview().preview->type, 1);
    EXPECT_TRUE(previewView().drawer->showsOverlay());
    EXPECT_NE(preview().previewComponentImage, nullptr);
    EXPECT_EQ(preview().views.size(), 4);
    screenshot("preview-page-yfreq-2x2.png");
}

TEST_F(PreviewPageTest, MenusAndToolbarFollowThePage) {
    openWithProfile();
    MainMenu* menu = form->mainMenu;
    QStringList filterEntries;
    for (QAction* a : menu->filterMenu->actions()) {
        if (a->isVisible() && !a->isSeparator()) filterEntries << a->text();
    }
    EXPECT_EQ(filterEntries,
              QStringList({"Reset &Noise Filter Settings", "Reset Sha&rpening Settings",
                           "Reset All &Filter Settings", "&Load Filter Preset...",
                           "&Save Filter Preset..."}));
    EXPECT_TRUE(menu->filterMenu->menuAction()->isVisible());
    form->updateControlsState();
    EXPECT_TRUE(menu->savePresetAction->isEnabled());

    // The menu's reset reaches the task.
    FilterSettings changed = *task.filterSettings;
    changed.channelReductionAmounts[0] = 0.2f;
    task.setFilterSettings(&changed, 0);
    menu->resetFilterAction->trigger();
    EXPECT_NE(task.filterSettings->channelReductionAmounts[0], 0.2f);

    // The Preview switch hides the overlay and asks nothing twice.
    clickTab(1);
    ASSERT_TRUE(waitForPreview());
    auto* toolbar = static_cast<PreviewPageToolbar*>(preview().pageToolbar);
    ASSERT_TRUE(toolbar->previewButton->isChecked());
    QSignalSpy toggled(&preview(), &PreviewPage::autoPreviewEnabledToggled);
    QTest::mouseClick(toolbar->previewButton, Qt::LeftButton);
    EXPECT_FALSE(previewView().previewShown);
    EXPECT_FALSE(previewView().drawer->showsOverlay());
    preview().setAutoPreviewEnabled(false);
    EXPECT_EQ(toggled.count(), 1);
    const int before = starts();
    task.resetSharpeningSettings();
    changed = *task.filterSettings;
    changed.channelReductionAmounts[0] = 0.4f;
    task.setFilterSettings(&changed, 0);
    QApplication::processEvents();
    EXPECT_EQ(starts(), before) << "no preview while it is switched off";
    QTest::mouseClick(toolbar->previewButton, Qt::LeftButton);
    EXPECT_TRUE(toolbar->previewButton->isChecked());
    ASSERT_TRUE(waitForPreview());
    EXPECT_TRUE(previewView().drawer->showsOverlay());
}

TEST_F(PreviewPageTest, ScreenshotsInTheReducedBrightnessTheme) {
    openWithProfile();
    clickTab(1);
    ApplicationStylist* stylist = ApplicationStylist::instance();
    ASSERT_NE(stylist, nullptr);
    for (int mode : {0, 1}) {
        form->setEditorMode(mode);
        stylist->applyReducedBrightnessTheme(0.2f);
        ASSERT_TRUE(waitForPreview());
        QApplication::processEvents();
        EXPECT_TRUE(previewView().drawer->showsOverlay());
        screenshot(mode == 0 ? "preview-page-reduced-brightness-standard.png"
                             : "preview-page-reduced-brightness-advanced.png");
    }
    stylist->applyNormalTheme();
}

// What the engine does with a clip's frame at render: filters it, or passes
// it through as too small (the profile, settings and radius of a render).
bool engineRefusesAsTooSmall(PXTask& task, const Image& frame) {
    FilterEngine engine;
    TemporalSettings temporal;
    engine.setNoiseProfile(task.profile);
    engine.setBaseParameters(&baseFilterParameters);
    engine.setFilterSettings(task.filterSettings);
    engine.setTemporalSettings(&temporal);
    const Image* window[] = {&frame};
    Image output;
    engine.filterFrame(window, output);
    return engine.frameOutcome() == FrameOutcome::tooSmall;
}

// Clips at sizes around the engine's limit, progressive and interlaced
// (stacked fields), and a 16 x 16 one: the preview says
// that frames this small are not filtered exactly when the engine passes the
// frame through as too small, and then shows no filtered picture and no
// "Filtered"; otherwise the filtered preview arrives and nothing is said.
TEST_F(PreviewPageTest, FramesTooSmallToFilterAreSaidSoExactlyWhenTheEngineRefusesThem) {
    openWithProfile();  // a real profile, from the large frame's flat patch
    form.reset();
    struct Clip {
        int width;
        int height;
        FrameStructure structure;
    };
    std::vector<Clip> clips = {{16, 16, fsFrame}};
    for (const FrameStructure structure : {fsFrame, fsFieldsStacked}) {
        for (const int width : {39, 40}) {
            for (const int height : {39, 40, 79, 80}) clips.push_back({width, height, structure});
        }
    }
    int refused = 0;
    testing::inEveryTheme([&](bool reduced) {
        for (const Clip& c : clips) {
            // Every clip in the normal theme; the reduced-brightness one
            // for the pictures kept for review.
            const bool shot = c.width == 16 || (c.width == 40 && c.height == 79);
            if (reduced && !shot) continue;
            const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                     (c.structure == fsFieldsStacked ? " interlaced" : "") +
                                     (reduced ? ", reduced" : ", normal");
            SCOPED_TRACE(name);
            testing::giveNoisyFrame(task, c.width, c.height);
            task.inputImage->frameStructure = c.structure;
            const bool tooSmall = engineRefusesAsTooSmall(task, *task.inputImage);
            refused += tooSmall;
            open(0, 0);  // the window on this clip
            clickTab(1);
            ASSERT_TRUE(waitForPreview());
            PreviewPageView& v = previewView();
            const QString notice = v.previewNotice;
            EXPECT_EQ(!v.noticeRect().isEmpty(), tooSmall);
            if (tooSmall) {
                const QString expected =
                    c.structure == fsFieldsStacked
                        ? "Frames this small are not filtered: the filter needs at least 40 x 80 "
                          "pixels"
                        : "Frames this small are not filtered: the filter needs at least 40 x 40 "
                          "pixels";
                EXPECT_EQ(notice, expected);
                EXPECT_EQ(v.drawer->overlay, nullptr) << "no filtered picture";
                EXPECT_FALSE(v.previewLabel->isVisible()) << "no \"Filtered\"";
                // Whole in the view, at its top left.
                const QRect drawn = v.noticeRect();
                EXPECT_TRUE(v.viewport()->rect().contains(drawn))
                    << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x"
                    << drawn.height();
                EXPECT_LT(drawn.top(), 10);
            } else {
                EXPECT_TRUE(v.drawer->showsOverlay()) << "the filtered preview is shown";
                EXPECT_GT(overlayDistanceFromSource(), 0.0) << "and it is filtered";
            }
            if (shot) {
                screenshot(QString("preview-small-frame-%1x%2-%3-%4.png")
                               .arg(c.width)
                               .arg(c.height)
                               .arg(c.structure == fsFieldsStacked ? "interlaced" : "progressive")
                               .arg(reduced ? "reduced" : "normal")
                               .toUtf8()
                               .constData());
            }
            form.reset();
        }
    });
    EXPECT_EQ(refused, 13 + 2) << "16x16, 39 wide or high, and under 80 rows interlaced";
}

}  // namespace
}  // namespace lumora
