/*
 * Tests the viewer toolbar through the texts, visibility and signals it exposes, with a real
 * editor form and task behind it instead of mocks. The fixture fills the zoom, mode and layout
 * menus and selects a starting entry in each. Tests then push in an image, an editor mode or pixel
 * values and read the widgets back. Signal spies are created inside the tests, after that setup,
 * so their counts exclude anything the fixture triggers. The last test composes pictures of the
 * toolbar with its zoom menu open and saves them as artefacts.
 */
#include "ui/editor/ViewerToolbar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QWheelEvent>
#include <memory>

#include "app/PXTask.h"
#include "imagefiles/ImageIO.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/viewer/ZoomFactors.h"

namespace lumora {
namespace {

using testing::EditorEnvironment;

// Members are built in declaration order and destroyed in reverse. The environment therefore
// exists before the task and the widgets, and the toolbar goes away before the form it points to,
// which in turn goes before the task it was given. Keep that order when adding members.
class ViewerToolbarTest : public ::testing::Test {
protected:
    ViewerToolbarTest() : environment_("ViewerToolbar") {
        form_ = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task_);
        // The form pointer has to be set before connectToEditor, which takes no argument and so
        // depends on it.
        toolbar.editorForm = form_.get();
        toolbar.connectToEditor();
        for (int index = 0; index < kZoomFactorCount; ++index) {
            const double factor = zoomFactorByIndex(index);
            toolbar.addZoomItem(index, factor, factor == 1.0);
        }
        const char* modes[] = {"Normal", "RGB", "YCrCb", "Y Freq", "Cr Freq", "Cb Freq"};
        for (int mode = 0; mode < 6; ++mode)
            toolbar.addViewerModeItem(mode, modes[mode], {}, false);
        toolbar.addViewerLayoutItem(0, "2x2", {}, true);
        toolbar.addViewerLayoutItem(1, "1+3", {}, false);
        toolbar.setZoomIndex(kZoomIndex100);
        toolbar.setViewerMode(0, 0);
        toolbar.resize(742, 25);
    }

    // The field structure is set after the image is created and before the toolbar is notified, so
    // the notification already sees the final description. A failed ASSERT here leaves only this
    // helper, not the calling test, which would carry on with the toolbar not notified.
    void giveImage(int width, int height, SampleType type, bool grey, FrameStructure structure) {
        ImageIO& image = *task_.inputImage;
        ASSERT_TRUE(image.create(width, height, type, grey, false, false));
        image.frameStructure = structure;
        toolbar.onImageChanged();
    }

    EditorEnvironment environment_;
    PXTask task_;
    std::unique_ptr<FiltrationTaskEditorForm> form_;
    ViewerToolbar toolbar;
};

TEST_F(ViewerToolbarTest, DescribesTheInputImage) {
    struct Case {
        int width, height;
        SampleType type;
        bool grey;
        FrameStructure structure;
        const char* text;
    };
    // Stacked fields share one buffer, so the label halves the height and adds the field count:
    // 720x576 becomes 720x288x2. A single field is shown with its height unchanged.
    const Case cases[] = {
        {1920, 1080, stUInt8, false, fsFrame, "Frame: 1920x1080, 8-bit RGB"},
        {720, 576, stUInt16, false, fsFieldsStacked, "Fields: 720x288x2, 16-bit RGB"},
        {720, 288, stFloat, true, fsField1, "Field: 720x288, 32-bit Grayscale"},
        {720, 288, stUInt8, true, fsField2, "Field: 720x288, 8-bit Grayscale"},
    };
    for (const Case& c : cases) {
        giveImage(c.width, c.height, c.type, c.grey, c.structure);
        EXPECT_EQ(toolbar.sizeLabel->text(), c.text);
        // With false as second argument the text lacks the dimensions but keeps everything around
        // them. For the stacked case, removing "720x288" leaves "Fields: x2, 16-bit RGB".
        EXPECT_EQ(toolbar.imageInfoText(c.type, false),
                  QString(c.text).remove(QString("%1x%2").arg(c.width).arg(
                      c.structure == fsFieldsStacked ? c.height / 2 : c.height)));
    }
}

TEST_F(ViewerToolbarTest, ZoomMenuListsTheFactorsThenZoomToFit) {
    QStringList texts;
    // Each separator is recorded as the number of entries seen before it, so 8 and 9 enclose
    // "100%", the entry at index 8.
    QList<int> separators;
    for (QAction* action : toolbar.zoomButton->popupMenu()->actions()) {
        if (action->isSeparator())
            separators << texts.size();
        else
            texts << action->text();
    }
    EXPECT_EQ(texts, QStringList({"5%", "10%", "12.5%", "16.7%", "20%", "25%", "33.3%", "50%",
                                  "100%", "200%", "300%", "400%", "Zoom to fit"}));
    // Around 100 %, and before "Zoom to fit".
    EXPECT_EQ(separators, QList<int>({8, 9, 12}));
    EXPECT_EQ(toolbar.zoomButton->text(), "100%");
}

TEST_F(ViewerToolbarTest, ZoomIndexIsReportedOncePerRequestEvenWithoutAnEntry) {
    QSignalSpy spy(&toolbar, &ViewerToolbar::zoomIndexChanged);
    toolbar.setZoomIndex(5);
    // Index 42 has no menu entry. The signal still carries it, while the button keeps 5 as its
    // current entry.
    toolbar.setZoomIndex(42);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 5);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 42);
    EXPECT_EQ(toolbar.zoomButton->currentId(), 5);

    // The wheel steps the zoom; over the viewer-mode button it does nothing.
    QWheelEvent forward(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(toolbar.zoomButton, &forward);
    ASSERT_EQ(spy.count(), 3);
    // The step starts from the button's current entry, 5, and not from the last reported 42.
    EXPECT_EQ(spy.at(2).at(0).toInt(), 6);
    QSignalSpy modes(&toolbar, &ViewerToolbar::viewerModeChanged);
    QApplication::sendEvent(toolbar.viewerModeButton, &forward);
    EXPECT_EQ(modes.count(), 0);
}

TEST_F(ViewerToolbarTest, ViewerModeMenuReportsModeAndLayoutTogether) {
    QSignalSpy spy(&toolbar, &ViewerToolbar::viewerModeChanged);
    toolbar.setViewerMode(2, 1);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 2);
    EXPECT_EQ(spy.at(0).at(1).toInt(), 1);
    // Only the mode entry is triggered; the layout in the signal must still be the 1 set above.
    toolbar.viewerModeButton->actionOf(4, 0)->trigger();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 4);
    EXPECT_EQ(spy.at(1).at(1).toInt(), 1);
}

TEST_F(ViewerToolbarTest, ValueLabelsFloorToTwoDecimals) {
    giveImage(720, 576, stUInt16, false, fsFrame);
    struct Case {
        QPoint pixel;
        QSize selection;
        float r, g, b, fourth;
        int type;
        const char *rText, *gText, *bText, *wText, *hText;
    };
    // 127.996 tells flooring from rounding, which would give 128, and trailing zeros are dropped.
    // The later rows blank one group at a time: an empty selection clears W and H, a pixel of (-1,
    // -1) clears the colour values, and so does a fourth value of 0, although the selection is
    // still shown.
    const Case cases[] = {
        {{3, 4},
         {160, 120},
         127.996f,
         0.5f,
         255.0f,
         255.0f,
         1,
         "R:127.99",
         "G:0.5",
         "B:255",
         "W:160",
         "H:120"},
        {{3, 4}, {0, 0}, 128.0f, 7.0f, 0.0f, 255.0f, 0, "R:128", "G:7", "B:0", "W:", "H:"},
        {{-1, -1}, {0, 0}, 128.0f, 7.0f, 0.0f, 255.0f, 0, "R:", "G:", "B:", "W:", "H:"},
        {{3, 4}, {5, 6}, 128.0f, 7.0f, 0.0f, 0.0f, 0, "R:", "G:", "B:", "W:5", "H:6"},
    };
    for (const Case& c : cases) {
        toolbar.updateCoordsOrSize(false, c.pixel, c.selection, c.r, c.g, c.b, c.fourth, QSize(),
                                   c.type);
        EXPECT_EQ(toolbar.rLabel->text(), c.rText);
        EXPECT_EQ(toolbar.gLabel->text(), c.gText);
        EXPECT_EQ(toolbar.bLabel->text(), c.bText);
        EXPECT_EQ(toolbar.wLabel->text(), c.wText);
        EXPECT_EQ(toolbar.hLabel->text(), c.hText);
    }
    // The sample type the view reports names the bit depth.
    EXPECT_EQ(toolbar.sizeLabel->text(), "Frame: 720x576, 8-bit RGB");
    // Widths are fixed on the widest value, so they never move.
    const int width = toolbar.rLabel->width();
    toolbar.updateCoordsOrSize(false, {0, 0}, {}, 1.0f, 1.0f, 1.0f, 255.0f, QSize(), 1);
    EXPECT_EQ(toolbar.rLabel->width(), width);
    EXPECT_EQ(toolbar.rLabel->minimumWidth(), toolbar.rLabel->maximumWidth());
}

TEST_F(ViewerToolbarTest, GroupsFollowTheImageAndTheEditorMode) {
    // isVisible is true only when the parents are shown too, so the positive checks need the
    // toolbar itself on screen.
    toolbar.show();
    toolbar.onImageChanged();
    EXPECT_TRUE(toolbar.buttonWidget->isVisible());
    EXPECT_FALSE(toolbar.viewerModeWidget->isVisible());
    EXPECT_FALSE(toolbar.whWidget->isVisible());
    EXPECT_FALSE(toolbar.sizeWidget->isVisible());

    form_->setEditorMode(0);
    giveImage(320, 240, stUInt8, true, fsFrame);
    EXPECT_TRUE(toolbar.sizeWidget->isVisible());
    EXPECT_FALSE(toolbar.viewerModeWidget->isVisible());
    EXPECT_FALSE(toolbar.isoWidget->isVisible());
    EXPECT_FALSE(toolbar.imageInfoButton->isEnabled());
    // Nothing is called on the toolbar here, so the mode change has to reach it from the form. In
    // mode 0 the group is hidden for a grey image and shown for a colour one.
    form_->setEditorMode(1);
    EXPECT_TRUE(toolbar.viewerModeWidget->isVisible());

    form_->setEditorMode(0);
    giveImage(320, 240, stUInt8, false, fsFrame);
    EXPECT_TRUE(toolbar.viewerModeWidget->isVisible());
}

TEST_F(ViewerToolbarTest, LevelAdjustmentSwapsTheIconAndResets) {
    QSignalSpy spy(&toolbar, &ViewerToolbar::levelAdjustmentChanged);
    // Icons are compared by cache key, which differs once another icon is set.
    const qint64 plain = toolbar.resetLevelAdjustmentButton->icon().cacheKey();
    toolbar.setLevelAdjustment(70);
    EXPECT_EQ(toolbar.levelAdjustmentSlider->preciseValue(), 70);
    EXPECT_NE(toolbar.resetLevelAdjustmentButton->icon().cacheKey(), plain);
    toolbar.resetLevelAdjustmentButton->click();
    EXPECT_EQ(toolbar.levelAdjustmentSlider->preciseValue(), 50);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 70);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 50);
    // The slider moves in 20 steps of 5.
    EXPECT_EQ(toolbar.levelAdjustmentSlider->maximum(), 20);
    // At 50 the slider stands at position 10; position 11 times 5 gives 55.
    toolbar.levelAdjustmentSlider->setValue(toolbar.levelAdjustmentSlider->value() + 1);
    EXPECT_EQ(spy.back().at(0).toInt(), 55);
}

// The toolbar over the top of a picture of its open zoom menu.
QImage toolbarWithZoomMenu(ViewerToolbar& toolbar) {
    toolbar.show();
    QMenu* menu = toolbar.zoomButton->popupMenu();
    // popup returns at once, whereas exec would block until the menu closes.
    menu->popup(toolbar.zoomButton->mapToGlobal(QPoint(0, toolbar.zoomButton->height())));
    const QPixmap bar = toolbar.grab();
    const QPixmap list = menu->grab();
    // The menu's real position is used because Qt may shift a popup to keep it on the screen.
    const QPoint at = menu->pos() - toolbar.mapToGlobal(QPoint(0, 0));
    QImage shot(qMax(bar.width(), at.x() + list.width()),
                qMax(bar.height(), at.y() + list.height()), QImage::Format_RGB32);
    shot.fill(Qt::white);
    QPainter painter(&shot);
    painter.drawPixmap(0, 0, bar);
    painter.drawPixmap(at, list);
    // The painter must let go of the image before it is returned.
    painter.end();
    menu->hide();
    return shot;
}

TEST_F(ViewerToolbarTest, ScreenshotsWithTheZoomMenuOpen) {
    struct Case {
        SampleType type;
        bool grey;
        const char* file;
    };
    const Case cases[] = {{stUInt8, false, "viewer-toolbar-8bit.png"},
                          {stUInt16, false, "viewer-toolbar-16bit.png"},
                          {stFloat, true, "viewer-toolbar-grey.png"}};
    // Mode 1 keeps the viewer mode group visible for the grey image as well.
    form_->setEditorMode(1);
    for (const Case& c : cases) {
        giveImage(1920, 1080, c.type, c.grey, fsFrame);
        // 8-bit samples are whole numbers.
        const float red = c.type == stUInt8 ? 128.0f : 127.996f;
        toolbar.updateCoordsOrSize(false, {10, 10}, {160, 160}, red, 64.5f, 255.0f, 255.0f, QSize(),
                                   int(c.type));
        const QImage shot = toolbarWithZoomMenu(toolbar);
        // The toolbar is resized to a height of only 25, so a taller picture shows that the menu
        // was drawn in.
        EXPECT_GT(shot.height(), 200);
        EXPECT_TRUE(shot.save(testing::artefactPath(c.file)));
        // Nothing is cut: every visible label holds its text.
        for (QLabel* label : {toolbar.rLabel, toolbar.sizeLabel}) {
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
                << label->text().toStdString();
        }
    }
}

}  // namespace
}  // namespace lumora
