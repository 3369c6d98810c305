#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <memory>

#include "app/PXTask.h"
#include "engine/NoiseProfile.h"
#include "engine/image/Image.h"
#include "imagefiles/ImageIO.h"
#include "profiles/ProfileBuilding.h"
#include "profiles/ProfileRatings.h"
#include "tests/app/task/TaskTestSupport.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/EqualizerWidget.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/ProfilePageAdvancedSidePanel.h"
#include "ui/editor/ProfilePageSimpleSidePanel.h"
#include "ui/editor/ProfileViewerDialog.h"
#include "ui/editor/ProfileWorkState.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/ZoomSelectView.h"

namespace lumora {

// Stands in for the profile page: records the commands the panels reach by
// name and offers the selection's brightness bins.
class StandInProfilePage : public CommonEditorPage {
    Q_OBJECT
public:
    // One entry per slot call, in call order, with an argument appended after a space. Tests
    // compare the whole list, so an extra or reordered call fails as well as a missing one.
    QStringList calls;
    // One bin index per channel; -1 matches no point. The advanced fixture hands the panel this
    // array's address, so a test changes a bin here and then emits eqMeasurementsChanged() to have
    // the points restyled.
    int64_t selectionBrightnessBins[3] = {-1, -1, -1};

signals:
    void eqMeasurementsChanged();

public slots:
    void loadProfile() { calls << "loadProfile"; }
    // The overload tells two paths apart: the open button gives the bare name, while a file chosen
    // in the name field gives the name followed by its path.
    void loadProfile(QString fileName) { calls << "loadProfile " + fileName; }
    void saveProfile() { calls << "saveProfile"; }
    void showProfileViewer() { calls << "showProfileViewer"; }
    void fineTune() { calls << "fineTune"; }
    void autoComplete() { calls << "autoComplete"; }
    void undoLastMeasurement() { calls << "undoLastMeasurement"; }
    void resetEqualizer() { calls << "resetEqualizer"; }
    void updateEXIFByProfile() { calls << "updateEXIFByProfile"; }
    void saveProfileEXIFToFile(Bool special) {
        calls << QStringLiteral("saveProfileEXIFToFile %1").arg(int(special));
    }
};

namespace {

int rounded(double v) {
    return int(std::floor(v + 0.5));
}

// A grey frame: one buffer for the three planes.
void giveGreyFrame(PXTask& task, int width, int height) {
    Image& image = *task.inputImage;
    // A failed ASSERT leaves only this helper, not the calling test, which carries on. The macro
    // also requires the helper to return void.
    ASSERT_TRUE(image.create(width, height, stUInt8, true, false, false));
    auto* samples = static_cast<uint8_t*>(image.planes[0]);
    // The remainder keeps samples in 0..199, so the conversion to a byte loses nothing: pixel 199
    // holds 199 and pixel 200 starts again at 0.
    for (int i = 0; i < width * height; ++i) samples[i] = uint8_t(i % 200);
    // Taken after the samples are written, so that the hash belongs to this content and not to
    // what the buffer held before.
    image.computeContentHash();
}

// Joins task, form, view, page and host widget for one test. A test first calls makePanel(), then
// usually buildProfile(), and also show() when it needs keyboard focus or an exposed window.
class ProfileSidePanelTest : public ::testing::Test {
protected:
    ProfileSidePanelTest() : environment_("ProfileSidePanels") {
        testing::giveTaskFrame(task, 320, 240);
        form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
        page.form = form.get();
        page.mainView = &view;
    }

    // The page's part: make, place and connect the panel, then the window
    // sets its task.
    template <typename Panel>
    Panel* makePanel() {
        // The host is the Qt parent and deletes the panel, so tests can keep plain pointers. A
        // second call puts another panel into the same layout, which lets one test watch both
        // kinds on one task.
        auto* panel = new Panel(&host);
        panel->page = &page;
        panel->connectToEditor();
        // Laid out as in the page's side-panel area.
        if (host.layout() == nullptr) new QVBoxLayout(&host);
        host.layout()->setContentsMargins(6, 6, 6, 0);
        host.layout()->addWidget(panel);
        host.resize(257, 560);
        // Comes after connectToEditor(), so the panel is already listening when the task arrives.
        // For a second panel the same task is simply set again.
        form->setTask(&task);
        return panel;
    }

    // Builds the task's profile from a noisy flat area and hands it over as
    // a loaded profile would come.
    void buildProfile() {
        Image area;
        testing::fillNoisyFrame(area, 160, 160, 110.0f, 5.0f, 3);
        // The result lands in the engine's profile, which the next step reads through
        // task.profile. On failure only this helper ends, and the test continues with an unbuilt
        // profile.
        ASSERT_TRUE(buildNoiseProfile(*task.engine, area, true));
        // The temporary copy keeps the argument separate from the profile that the task is about
        // to replace. The path supplies the name shown later: "/profiles/Cam.dnp" appears as
        // "Cam".
        task.setProfile(NoiseProfile(*task.profile), QStringLiteral("/profiles/Cam.dnp"));
        form->updateControlsState();
    }

    // Key presses need a focused widget, and setFocus() takes effect only in an active window, so
    // the host is exposed and activated before typing.
    void show() {
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        QApplication::setActiveWindow(&host);
    }

    // Declaration order matters, since members are destroyed in reverse. The host goes first and
    // takes its child panels with it while the page, view, form and task they point to still
    // exist; the environment outlives them all.
    testing::EditorEnvironment environment_;
    PXTask task;
    std::unique_ptr<FiltrationTaskEditorForm> form;
    ZoomSelectView view;
    StandInProfilePage page;
    QWidget host;
};

TEST_F(ProfileSidePanelTest, UnbuiltProfileLeavesOnlyOpeningEnabled) {
    auto* panel = makePanel<ProfilePageSimpleSidePanel>();
    EXPECT_EQ(panel->qualityLabel->text(), "");
    EXPECT_EQ(panel->profileNameEdit->label()->text(), "profile not ready");
    EXPECT_FALSE(panel->profileSaveButton->isEnabled());
    EXPECT_FALSE(panel->profileInfoButton->isEnabled());
    EXPECT_FALSE(panel->deviceNameEdit->isEnabled());
    EXPECT_FALSE(panel->deviceModeEdit->isEnabled());
    EXPECT_FALSE(panel->deviceNameAndModeCaptionLabel->isEnabled());
    EXPECT_TRUE(panel->profileOpenButton->isEnabled());
    EXPECT_TRUE(panel->profileNameEdit->isEnabled());
    EXPECT_TRUE(panel->matchFrame->isHidden());
    // The extension is stored without its dot.
    EXPECT_EQ(panel->profileNameEdit->extension, "dnp");
}

TEST_F(ProfileSidePanelTest, BuiltProfileShowsNameQualityAndDeviceTexts) {
    auto* panel = makePanel<ProfilePageSimpleSidePanel>();
    task.setDeviceName(QStringLiteral("Kamera 7"));
    buildProfile();
    // Written directly into the profile, past the task's setters, so the panel learns of these
    // texts through the setProfile() call that follows. The line break checks that the mode field
    // keeps several lines.
    std::strcpy(task.profile->deviceName, "Kamera 7");
    std::strcpy(task.profile->deviceModeText, "ISO 800\nfine");
    task.setProfile(NoiseProfile(*task.profile), QStringLiteral("/profiles/Cam.dnp"));
    EXPECT_EQ(panel->qualityLabel->text(), qualityPercentText(qualityRating(*task.profile)));
    // Guards the comparison above, which would also pass if both sides were empty.
    EXPECT_NE(panel->qualityLabel->text(), "");
    EXPECT_EQ(panel->profileNameEdit->label()->text(), "Cam");
    EXPECT_EQ(panel->deviceNameEdit->text(), "Kamera 7");
    EXPECT_EQ(panel->deviceModeEdit->toPlainText(), "ISO 800\nfine");
    EXPECT_TRUE(panel->profileSaveButton->isEnabled());
    EXPECT_TRUE(panel->deviceNameEdit->isEnabled());

    // The buttons and the name field reach the page's commands.
    QTest::mouseClick(panel->profileOpenButton, Qt::LeftButton);
    QTest::mouseClick(panel->profileSaveButton, Qt::LeftButton);
    QTest::mouseClick(panel->profileInfoButton, Qt::LeftButton);
    // Emitted by hand, so no file has to be picked; the path must arrive unchanged at the
    // loadProfile() overload that takes a name.
    emit panel->profileNameEdit->fileSelected(QStringLiteral("/profiles/Other.dnp"));
    EXPECT_EQ(page.calls, QStringList({"loadProfile", "saveProfile", "showProfileViewer",
                                       "loadProfile /profiles/Other.dnp"}));
}

TEST_F(ProfileSidePanelTest, TypingDeviceTextsGoesToTheTaskWithoutEcho) {
    auto* panel = makePanel<ProfilePageSimpleSidePanel>();
    buildProfile();
    show();
    // Created after the build, so that the signals of loading are not counted. The five characters
    // of "Cam B", space included, must then give five changes.
    QSignalSpy changes(&task, &PXTask::profileChanged);
    panel->deviceNameEdit->setFocus();
    QTest::keyClicks(panel->deviceNameEdit, "Cam B");
    EXPECT_STREQ(task.profile->deviceName, "Cam B");
    EXPECT_EQ(panel->deviceNameEdit->cursorPosition(), 5);
    EXPECT_EQ(changes.count(), 5);
    EXPECT_TRUE(task.isProfileModified());
    // With 5 characters already there, 45 of the 60 fit below the limit of 50 and the other 15 are
    // refused.
    QTest::keyClicks(panel->deviceNameEdit, QString(60, QLatin1Char('x')));
    EXPECT_EQ(panel->deviceNameEdit->text().size(), 50);  // the 51st character is refused
    EXPECT_EQ(std::strlen(task.profile->deviceName), 50u);

    panel->deviceModeEdit->setFocus();
    QTest::keyClicks(panel->deviceModeEdit, "ISO 1600");
    EXPECT_STREQ(task.profile->deviceModeText, "ISO 1600");
    // Setting a text edit's plain text puts its cursor back at the start. Position 8, the length
    // of "ISO 1600", therefore shows that the change was not written back into the field being
    // typed in.
    EXPECT_EQ(panel->deviceModeEdit->textCursor().position(), 8);
}

TEST_F(ProfileSidePanelTest, TaskSwitchShowsTheNewTasksProfileAtOnce) {
    auto* panel = makePanel<ProfilePageSimpleSidePanel>();
    buildProfile();
    // Local to the test, so it is destroyed before the fixture's form. That is why the form gets
    // its first task back at the end; otherwise it would keep a pointer to a dead task.
    PXTask other;
    testing::giveTaskFrame(other, 64, 48);
    other.setProfile(*task.profile, QStringLiteral("/profiles/Second.dnp"));
    other.setDeviceName(QStringLiteral("Second body"));
    form->setTask(&other);
    EXPECT_EQ(panel->deviceNameEdit->text(), "Second body");
    // The device renamed after the load marks the profile as changed.
    EXPECT_EQ(panel->profileNameEdit->label()->text(), "Second *");
    // The old task no longer reaches the panel.
    task.setDeviceName(QStringLiteral("stale"));
    EXPECT_EQ(panel->deviceNameEdit->text(), "Second body");
    form->setTask(&task);
}

TEST_F(ProfileSidePanelTest, CaptionDoubleClicksWithShiftExportOrUpdateExif) {
    auto* panel = makePanel<ProfilePageSimpleSidePanel>();
    buildProfile();
    show();
    struct Case {
        Qt::KeyboardModifiers keys;
        const char* call;  // null: nothing
    };
    // Shift is required throughout. Alone it updates the EXIF data, with Ctrl it exports with the
    // flag 1 and with Alt with the flag 0; Ctrl and Alt together cancel the command.
    const Case cases[] = {
        {Qt::NoModifier, nullptr},
        {Qt::ShiftModifier, "updateEXIFByProfile"},
        {Qt::ShiftModifier | Qt::ControlModifier, "saveProfileEXIFToFile 1"},
        {Qt::ShiftModifier | Qt::AltModifier, "saveProfileEXIFToFile 0"},
        {Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier, nullptr},
        {Qt::ControlModifier, nullptr},
    };
    for (const Case& c : cases) {
        page.calls.clear();
        QTest::mouseDClick(panel->deviceNameAndModeCaptionLabel, Qt::LeftButton, c.keys);
        // A null call must become an empty list. Wrapping it would give a list holding one null
        // string, which does not equal an empty list.
        const QStringList expected = c.call ? QStringList{c.call} : QStringList{};
        EXPECT_EQ(page.calls, expected) << int(c.keys);
    }
}

// A build, fine-tune or automatic profile replaces the task's profile when
// it ends; the panels take no edit meanwhile.
TEST_F(ProfileSidePanelTest, ProfileWorkerLocksTheProfileFields) {
    auto* simple = makePanel<ProfilePageSimpleSidePanel>();
    auto* advanced = makePanel<ProfilePageAdvancedSidePanel>();
    buildProfile();
    struct Case {
        LEThread::Funcs function;
        bool locks;
    };
    // The last two functions are the counterexamples: a running thread alone must not lock the
    // fields, only one that will replace the profile.
    const Case cases[] = {{LEThread::BuildProfile, true}, {LEThread::FineTune, true},
                          {LEThread::AutoFineTune, true}, {LEThread::BuildProfileAndPrepare, true},
                          {LEThread::Filter, false},      {LEThread::ComputeFreqImage, false}};
    for (const Case& c : cases) {
        task.startThread(c.function);  // made, not started: it stays "running"
        EXPECT_EQ(profileWorkerRunning(&task), c.locks) << c.function;
        // The advanced panel is cast to its base because the braced list needs one element type.
        // Both panels share the fields checked here, and the info button stays usable even under a
        // lock.
        for (ProfilePageSimpleSidePanel* panel : {simple, (ProfilePageSimpleSidePanel*)advanced}) {
            EXPECT_EQ(panel->deviceNameEdit->isEnabled(), !c.locks) << c.function;
            EXPECT_EQ(panel->deviceModeEdit->isEnabled(), !c.locks) << c.function;
            EXPECT_EQ(panel->profileNameEdit->isEnabled(), !c.locks) << c.function;
            EXPECT_EQ(panel->profileOpenButton->isEnabled(), !c.locks) << c.function;
            EXPECT_TRUE(panel->profileInfoButton->isEnabled());
        }
        EXPECT_EQ(advanced->equalizer()->isEnabled(), !c.locks) << c.function;
        EXPECT_EQ(advanced->lowerPart->resetButton->isEnabled(), !c.locks) << c.function;
        EXPECT_EQ(advanced->lowerPart->autoCompleteButton->isEnabled(), !c.locks);
        task.destroyThread();
        EXPECT_TRUE(simple->deviceNameEdit->isEnabled());
        EXPECT_TRUE(advanced->equalizer()->isEnabled());
    }
}

// Adds an advanced panel with its equalizer, plus helpers for dragging. Curve values are
// percentages around level 1, so value = (level - 1) * 100: level 1 is 0, level 2 is 100 and level
// 3 is 200.
class AdvancedPanelTest : public ProfileSidePanelTest {
protected:
    void SetUp() override {
        panel = makePanel<ProfilePageAdvancedSidePanel>();
        panel->selectionBrightnessBins = page.selectionBrightnessBins;
        eq = panel->equalizer();
    }

    QPoint pointPos(int series, int point) {
        // The widget reports values beyond the plot unclamped, such as 300 for level 4. Limiting
        // them to -100..200 gives a row inside the plot, where the mouse can reach the point.
        const double v = std::min(std::max(eq->value(series, point), -100.0), 200.0);
        return QPoint(rounded(eq->pointX(point)), rounded(eq->valueToRow(v)));
    }

    void move(const QPoint& pos) {
        // A move has no button of its own but carries the left one as held, which marks it as part
        // of a drag. sendEvent() delivers it at once, so results can be checked on return.
        QMouseEvent event(QEvent::MouseMove, pos, eq->mapToGlobal(pos), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(eq, &event);
    }

    // Presses at the start and moves one row at a time in the same column, leaving the button down
    // for the caller to release. From row 100 to row 97 it sends moves at 100, 99, 98 and finally
    // 97.
    void dragTo(const QPoint& from, int row) {
        QTest::mousePress(eq, Qt::LeftButton, Qt::NoModifier, from);
        ASSERT_TRUE(eq->isDragging());
        for (int y = from.y(); y != row; y += row < from.y() ? -1 : 1) move(QPoint(from.x(), y));
        move(QPoint(from.x(), row));
    }

    ProfilePageAdvancedSidePanel* panel = nullptr;
    EqualizerWidget* eq = nullptr;
};

TEST_F(AdvancedPanelTest, LowerPartFollowsTheBuiltStateWithAStretchAbove) {
    auto* box = qobject_cast<QBoxLayout*>(panel->deviceNoiseProfileWidget->layout());
    ASSERT_NE(box, nullptr);
    ASSERT_GE(panel->lowerPartIndex, 0);
    EXPECT_TRUE(panel->lowerPart->isHidden());
    EXPECT_FALSE(panel->stretchInserted);
    EXPECT_EQ(box->itemAt(panel->lowerPartIndex)->widget(), panel->lowerPart);

    buildProfile();
    EXPECT_FALSE(panel->lowerPart->isHidden());
    // The index stays the same while the layout around it changes. Unbuilt, it holds the lower
    // part itself; built, it holds a stretch of factor 4 and the lower part moves to index + 1. A
    // new profile reverses this.
    EXPECT_TRUE(panel->stretchInserted);
    EXPECT_NE(box->itemAt(panel->lowerPartIndex)->spacerItem(), nullptr);
    EXPECT_EQ(box->stretch(panel->lowerPartIndex), 4);
    EXPECT_EQ(box->itemAt(panel->lowerPartIndex + 1)->widget(), panel->lowerPart);

    task.newProfile();
    form->updateControlsState();
    EXPECT_TRUE(panel->lowerPart->isHidden());
    EXPECT_EQ(box->itemAt(panel->lowerPartIndex)->widget(), panel->lowerPart);
}

TEST_F(AdvancedPanelTest, DraggingAPointToTwoHundredWritesLevelThreeOnceAtTheRelease) {
    buildProfile();
    show();
    // Choosing the red channel first limits the drag to series 0; the check on table 1 below
    // depends on it.
    QTest::mouseClick(panel->redButton, Qt::LeftButton);
    EXPECT_EQ(eq->primarySeries(), 0);
    EXPECT_TRUE(panel->redButton->defaultAction()->isChecked());
    QSignalSpy changes(&task, &PXTask::profileChanged);
    QSignalSpy levels(eq, &EqualizerWidget::valueChanged);
    // Five pixels above the plot is past the top of the scale, so the value must stop at 200,
    // which is level 1 + 200 / 100 = 3.
    dragTo(pointPos(0, 4), eq->plotRect().top() - 5);
    EXPECT_EQ(changes.count(), 0) << "nothing is signalled during the drag";
    EXPECT_GT(levels.count(), 3);
    // The position is worked out after the drag, so it is the point's new place at 200, not where
    // the drag began.
    QTest::mouseRelease(eq, Qt::LeftButton, Qt::NoModifier, pointPos(0, 4));
    ASSERT_EQ(changes.count(), 1);
    EXPECT_TRUE(changes.at(0).at(1).toBool()) << "data changed";

    const NoiseLevelEntry& entry = task.profile->levelTables.tables[0][4];
    EXPECT_FLOAT_EQ(entry.level, 3.0f);
    // A level set by hand counts as estimated and has no measurements behind it, which the point
    // shows with a yellow fill.
    EXPECT_EQ(entry.estimated, 1);
    EXPECT_EQ(entry.measurementCount, 0);
    EXPECT_EQ(entry.tooHigh, 0);
    EXPECT_FLOAT_EQ(task.profile->levelTables.tables[1][4].level, 1.0f);  // other channels kept
    EXPECT_DOUBLE_EQ(eq->value(0, 4), 200);
    EXPECT_EQ(eq->pointStyle(0, 4).fillColor, QColor(Qt::yellow));
    EXPECT_EQ(eq->pointStyle(0, 4).borderColor, QColor(192, 0, 0));
    EXPECT_TRUE(task.isProfileModified());

    // Each wheel step is one edit, signalled at once.
    changes.clear();
    // The pointer is near the top of the plot in the column of point 6, so the column and not the
    // distance to the point decides which one the wheel changes.
    const QPoint column(rounded(eq->pointX(6)), eq->plotRect().top() + 10);
    // An angle delta of -120 is one notch down. The expected level 0.95 is the value -5 on the
    // curve, 1 - 5 / 100.
    QWheelEvent wheel(QPointF(column), QPointF(eq->mapToGlobal(column)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(eq, &wheel);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_FLOAT_EQ(task.profile->levelTables.tables[0][6].level, 0.95f);
}

TEST_F(AdvancedPanelTest, GreySourceShowsOneCurveAndEditsAllChannels) {
    buildProfile();
    giveGreyFrame(task, 320, 240);
    // The frame was swapped underneath the form, so the change has to be announced before the
    // panel can switch to its grey look.
    form->emitSrcImageChanged();
    form->updateControlsState();
    show();
    EXPECT_FALSE(eq->seriesStyle(0).visible);
    EXPECT_TRUE(eq->seriesStyle(1).visible);
    EXPECT_FALSE(eq->seriesStyle(2).visible);
    EXPECT_EQ(eq->primarySeries(), 1);
    EXPECT_EQ(eq->seriesStyle(1).activeLineColor, QColor(Qt::black));
    EXPECT_TRUE(panel->lowerPart->channelButtonsWidget->isHidden());
    EXPECT_TRUE(panel->lowerPart->line1Widget->isHidden());
    panel->setEqPrimarySeries(-1);  // refused on a grey source
    EXPECT_EQ(eq->primarySeries(), 1);

    QSignalSpy changes(&task, &PXTask::profileChanged);
    // Only series 1 is visible, yet the drag to 100 must write level 2 to the three channel tables
    // and still send a single notification.
    dragTo(pointPos(1, 2), rounded(eq->valueToRow(100)));
    QTest::mouseRelease(eq, Qt::LeftButton, Qt::NoModifier, pointPos(1, 2));
    EXPECT_EQ(changes.count(), 1);
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_FLOAT_EQ(task.profile->levelTables.tables[channel][2].level, 2.0f) << channel;
        EXPECT_DOUBLE_EQ(eq->value(channel, 2), 100) << channel;
    }
    EXPECT_EQ(eq->pointStyle(1, 2).borderColor, QColor(Qt::black));

    // Back to colour: all three curves, all channels primary.
    testing::giveTaskFrame(task, 320, 240);
    form->emitSrcImageChanged();
    EXPECT_TRUE(eq->seriesStyle(0).visible);
    // -1 stands for the three channels together, the choice that a grey source refuses.
    EXPECT_EQ(eq->primarySeries(), -1);
    EXPECT_EQ(eq->seriesStyle(1).activeLineColor, QColor(0, 128, 0));
}

TEST_F(AdvancedPanelTest, CurveClicksChooseTheChannelAndItsButton) {
    buildProfile();
    // Lifts the red curve to a flat line at value 100, clear of the other two, so that a click on
    // that row can mean red alone.
    for (int bin = 0; bin < 9; ++bin) task.setFineTuningValue(0, bin, 2.0f, 1, 0, 0);
    show();
    // Halfway between two points, so the click hits the line of the curve and not one of its
    // points.
    const int x = rounded((eq->pointX(3) + eq->pointX(4)) / 2);
    QTest::mouseClick(eq, Qt::LeftButton, Qt::NoModifier, QPoint(x, rounded(eq->valueToRow(100))));
    EXPECT_EQ(eq->primarySeries(), 0);
    EXPECT_TRUE(panel->redButton->defaultAction()->isChecked());
    EXPECT_TRUE(eq->seriesStyle(0).active);
    EXPECT_FALSE(eq->seriesStyle(1).active);
    EXPECT_FALSE(eq->seriesStyle(2).active);

    // Value 170 lies well away from the red line at 100; a click on empty plot goes back to the
    // three channels together.
    QTest::mouseClick(eq, Qt::LeftButton, Qt::NoModifier, QPoint(x, rounded(eq->valueToRow(170))));
    EXPECT_EQ(eq->primarySeries(), -1);
    EXPECT_TRUE(panel->rgbButton->defaultAction()->isChecked());
    for (int s = 0; s < 3; ++s) EXPECT_TRUE(eq->seriesStyle(s).active) << s;

    QTest::mouseClick(panel->blueButton, Qt::LeftButton);
    EXPECT_EQ(eq->primarySeries(), 2);
}

TEST_F(AdvancedPanelTest, PointStylesFollowEntriesAndTheSelectionBins) {
    buildProfile();
    page.selectionBrightnessBins[1] = 5;
    emit page.eqMeasurementsChanged();
    // The radius starts at 2 and grows by 1 for the selection's bin and by 1 for the singly chosen
    // channel. Point 5 of channel 1 thus goes from 3 to 4 below, and its neighbour from 2 to 3.
    EXPECT_EQ(eq->pointStyle(1, 5).radius, 3);
    EXPECT_EQ(eq->pointStyle(1, 4).radius, 2);
    EXPECT_EQ(eq->pointStyle(0, 5).radius, 2);
    panel->setEqPrimarySeries(1);
    EXPECT_EQ(eq->pointStyle(1, 5).radius, 4);
    EXPECT_EQ(eq->pointStyle(1, 4).radius, 3);

    task.setFineTuningValue(2, 7, 1.0f, 0, 0, 1);  // a flagged measurement
    EXPECT_EQ(eq->pointStyle(2, 7).fillColor, QColor(Qt::black));
    EXPECT_EQ(eq->pointStyle(2, 7).borderColor, QColor(Qt::white));
    // Level 4 is the value 300, beyond the plot's top of 200. The point turns to the grid colour,
    // but its value is kept as it is.
    task.setFineTuningValue(0, 1, 4.0f, 1, 1, 0);  // above the range
    EXPECT_EQ(eq->pointStyle(0, 1).fillColor, eq->appearance().gridColor);
    EXPECT_DOUBLE_EQ(eq->value(0, 1), 300);  // not clamped
}

TEST_F(AdvancedPanelTest, ButtonsReachThePageAndFollowTheSelection) {
    buildProfile();
    EXPECT_FALSE(panel->lowerPart->manualFineTuneButton->isEnabled());
    view.selection = QRect(10, 10, 16, 16);
    view.hasSelection = true;
    form->updateControlsState();
    EXPECT_TRUE(panel->lowerPart->manualFineTuneButton->isEnabled());
    // The area of 15 x 40 = 600 exceeds that of 16 x 16 = 256, so it is the short side and not the
    // area that disables the button.
    view.selection = QRect(10, 10, 15, 40);
    form->updateControlsState();
    EXPECT_FALSE(panel->lowerPart->manualFineTuneButton->isEnabled());
    EXPECT_FALSE(panel->lowerPart->undoButton->isEnabled());
    // Set directly in the table, so the button follows only after the form update. The larger
    // selection also enables manual fine-tuning again for the clicks below.
    task.profile->levelTables.undoAvailable = 1;
    view.selection = QRect(0, 0, 40, 40);
    form->updateControlsState();
    EXPECT_TRUE(panel->lowerPart->undoButton->isEnabled());

    // click() does nothing on a disabled button, so the four recorded calls also prove that the
    // buttons were enabled.
    for (QToolButton* button :
         {panel->lowerPart->manualFineTuneButton, panel->lowerPart->autoCompleteButton,
          panel->lowerPart->undoButton, panel->lowerPart->resetButton}) {
        button->click();
    }
    EXPECT_EQ(page.calls,
              QStringList({"fineTune", "autoComplete", "undoLastMeasurement", "resetEqualizer"}));
}

TEST_F(AdvancedPanelTest, AStartingBuildEndsADragInProgress) {
    buildProfile();
    show();
    QSignalSpy changes(&task, &PXTask::profileChanged);
    // dragTo() leaves the button down, so the build starts in the middle of the drag. Ending it
    // must still send the one notification that a release would have sent.
    dragTo(pointPos(2, 3), rounded(eq->valueToRow(50)));
    task.startThread(LEThread::BuildProfile);
    EXPECT_FALSE(eq->isDragging());
    EXPECT_FALSE(eq->isEnabled());
    EXPECT_EQ(changes.count(), 1);  // the drag's one notification
    task.destroyThread();
}

TEST_F(ProfileSidePanelTest, ScreenshotsInBothModesColourAndGreyAndBothThemes) {
    buildProfile();
    task.setDeviceName(QStringLiteral("Kamera 7"));
    task.setDeviceMode(QStringLiteral("ISO 800, fine JPEG"));
    for (int bin = 0; bin < 9; ++bin) {
        // Red climbs from 1.0 to 1.8 while blue falls from 1.6 to 0.8, so the curves cross at bin
        // 3, where both are 1.3, and can be told apart in the pictures.
        task.setFineTuningValue(0, bin, 1.0f + 0.1f * bin, 1, 0, 0);
        task.setFineTuningValue(2, bin, 1.6f - 0.1f * bin, 0, 0, 0);
    }
    host.show();
    // The normal theme has to come first: the reduced one is applied inside the loop and stays
    // until the end of the test. Two themes, two sources and two panels give eight pictures.
    for (const QString theme : {QStringLiteral("normal"), QStringLiteral("reduced")}) {
        // The window is made in the theme it shows, as the editor window is.
        if (theme == "reduced") ApplicationStylist::instance()->applyReducedBrightnessTheme(0.2f);
        // Owned here although the host is the parent, so that the panels are gone before the next
        // theme makes its own. A deleted child removes itself from its parent, so nothing is
        // deleted twice.
        std::unique_ptr<ProfilePageSimpleSidePanel> simple(makePanel<ProfilePageSimpleSidePanel>());
        std::unique_ptr<ProfilePageAdvancedSidePanel> advanced(
            makePanel<ProfilePageAdvancedSidePanel>());
        for (const bool grey : {false, true}) {
            if (grey) {
                giveGreyFrame(task, 320, 240);
            } else {
                testing::giveTaskFrame(task, 320, 240);
            }
            form->emitSrcImageChanged();
            form->updateControlsState();
            const QString colour = grey ? "grey" : "colour";
            const struct {
                QWidget* shown;
                QWidget* hidden;
                const char* mode;
            } shots[] = {{simple.get(), advanced.get(), "standard"},
                         {advanced.get(), simple.get(), "advanced"}};
            for (const auto& shot : shots) {
                shot.hidden->hide();
                shot.shown->show();
                // Lets the pending layout and show events run, so that the picture has the final
                // arrangement.
                QApplication::processEvents();
                EXPECT_TRUE(host.grab().save(testing::artefactPath(
                    QStringLiteral("profile-panel-%1-%2-%3.png").arg(shot.mode, colour, theme))));
            }
        }
    }
    // The stylist is one shared instance, so the reduced theme would otherwise carry over into
    // tests that run later in the same process.
    ApplicationStylist::instance()->applyNormalTheme();
}

}  // namespace
}  // namespace lumora

#include "ProfileSidePanels_test.moc"
