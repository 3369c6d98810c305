// The editor window in the reduced-brightness theme: the menus, the tab
// icons, the toolbar and panel buttons and the profile viewer's summary are
// checked for contrast on the pixels they are drawn with, and the window is
// kept as screenshots for review.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QToolTip>
#include <cstdlib>
#include <functional>
#include <map>

#include "app/PXTask.h"
#include "engine/NoiseProfile.h"
#include "engine/image/Image.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/editor/support/ProfilePageFixture.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/editor/ProfileInfoBox.h"
#include "ui/editor/ProfilePage.h"
#include "ui/editor/ProfilePageAdvancedSidePanel.h"
#include "ui/editor/ProfilePageToolbar.h"
#include "ui/editor/ProfileViewerDialog.h"
#include "ui/editor/ViewerToolbar.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/ProfilePageView.h"

namespace lumora {
namespace {

using testing::kFlatLeft;
using testing::kFlatTop;

// The step between the panel grey and the disabled text on it: a pixel that
// differs less from its surroundings does not read.
constexpr int kReadableLumaStep = 40;
// Text stands further out: the disabled text grey on the menu grey.
constexpr int kTextLumaStep = 60;
// Fewer pixels than this are a speck, not a symbol.
constexpr int kLeastSymbolPixels = 12;

int luma(QRgb c) {
    return (299 * qRed(c) + 587 * qGreen(c) + 114 * qBlue(c)) / 1000;
}

// Pixels of `with` that stand out from the same place in `without`.
int pixelsThatStandOut(const QImage& with, const QImage& without) {
    const QImage a = with.convertToFormat(QImage::Format_RGB32);
    const QImage b = without.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            count += std::abs(luma(a.pixel(x, y)) - luma(b.pixel(x, y))) >= kReadableLumaStep;
        }
    }
    return count;
}

// An icon that draws nothing but keeps the layout of a real one.
QIcon blankIcon() {
    QPixmap blank(64, 64);
    blank.fill(Qt::transparent);
    return QIcon(blank);
}

// How much of a button's icon reads on the face it is drawn on.
int readableIconPixels(QAbstractButton* button) {
    const QIcon icon = button->icon();
    const QImage with = button->grab().toImage();
    button->setIcon(blankIcon());
    const QImage without = button->grab().toImage();
    button->setIcon(icon);
    return pixelsThatStandOut(with, without);
}

int readableTabIconPixels(QTabBar* bar, int tab) {
    const QIcon icon = bar->tabIcon(tab);
    const QImage with = bar->grab(bar->tabRect(tab)).toImage();
    bar->setTabIcon(tab, blankIcon());
    const QImage without = bar->grab(bar->tabRect(tab)).toImage();
    bar->setTabIcon(tab, icon);
    return pixelsThatStandOut(with, without);
}

// A widget as its window shows it, over its parents' backgrounds.
QImage shotInItsWindow(QWidget* widget) {
    QWidget* window = widget->window();
    const QPixmap shot = window == widget
                             ? widget->grab()
                             : window->grab(QRect(widget->mapTo(window, QPoint()), widget->size()));
    return shot.toImage().convertToFormat(QImage::Format_RGB32);
}

// The tool tip label as it shows, taken at once: it deletes itself later.
QImage toolTipShot(QWidget* owner, const QString& text) {
    QToolTip::showText(owner->mapToGlobal(QPoint(60, 60)), text, owner);
    QImage shot;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible()) shot = shotInItsWindow(widget);
    }
    QToolTip::hideText();
    return shot;
}

// The colour most pixels have, and how many pixels stand out from it.
struct Surface {
    QRgb background = 0;
    int readablePixels = 0;
};

Surface surfaceOf(const QImage& shot) {
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    Surface surface;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    int most = 0;
    for (const auto& [colour, count] : counts) {
        if (count > most) most = count, surface.background = colour;
    }
    for (const auto& [colour, count] : counts) {
        if (std::abs(luma(colour) - luma(surface.background)) >= kTextLumaStep)
            surface.readablePixels += count;
    }
    return surface;
}

class ReducedBrightnessWindowTest : public testing::ProfilePageFixture {
protected:
    ReducedBrightnessWindowTest() : ProfilePageFixture("ReducedBrightnessWindow") {}

    // The window is made in the theme it shows, as the start-up makes it.
    void SetUp() override {
        stylist = ApplicationStylist::instance();
        ASSERT_NE(stylist, nullptr);
        stylist->applyReducedBrightnessTheme(0.2f);
    }
    void TearDown() override {
        form.reset();
        stylist->applyNormalTheme();
    }

    // A grey 800 x 600 frame: a ramp with a noisy flat square where the
    // colour frame has its flat area.
    void giveGreyFrame() {
        Image& image = *task.inputImage;
        const int width = 800, height = 600;
        ASSERT_TRUE(image.create(width, height, stUInt8, true, false, false));
        uint32_t noise = 12345;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const bool flat = x >= kFlatLeft && x < kFlatLeft + testing::kFlatSide &&
                                  y >= kFlatTop && y < kFlatTop + testing::kFlatSide;
                const int level = flat ? 120 : 40 + x * 160 / width;
                static_cast<uint8_t*>(image.planes[0])[y * width + x] =
                    uint8_t(level + int(noise >> 29) - 4);
            }
        }
        image.computeContentHash();
    }

    void buildProfileFromTheFlatArea() {
        QSignalSpy built(&task, &PXTask::finishedBuildProfile);
        view().setSelection(QRect(kFlatLeft + 40, kFlatTop + 40, 160, 160), false);
        page->autoBuildProfile();
        ASSERT_TRUE(built.wait(120000));
        ASSERT_TRUE(waitForProfileWork());
        QApplication::processEvents();
    }

    void settle() {
        for (int pass = 0; pass < 3; ++pass) QApplication::processEvents();
    }

    // The window with a menu open over it.
    QImage windowWithMenu(QMenu* menu, QPoint at) {
        menu->popup(at);
        QApplication::processEvents();
        QImage shot = form->grab().toImage();
        QPainter painter(&shot);
        painter.drawPixmap(menu->pos() - form->mapToGlobal(QPoint(0, 0)), menu->grab());
        painter.end();
        menu->hide();
        return shot;
    }

    ApplicationStylist* stylist = nullptr;
};

// The menus, the tool tips, and the program's own widget classes that the
// sheet addresses by class name.
TEST_F(ReducedBrightnessWindowTest, MenusAndOwnWidgetsAreDarkWithReadableText) {
    open();
    MainMenu* bar = form->mainMenu;
    ProfileViewerDialog viewer(form.get(), &task);
    std::unique_ptr<QMenu> selectionMenu(page->createSelectionMenu(nullptr));
    const QPoint at = form->mapToGlobal(QPoint(40, 40));
    const auto opened = [at](QMenu* menu) {
        return [menu, at] {
            menu->popup(at);
            QApplication::processEvents();
            const QImage shot = shotInItsWindow(menu);
            menu->hide();
            return shot;
        };
    };
    const auto shown = [](QWidget* widget) { return [widget] { return shotInItsWindow(widget); }; };
    const QImage toolTip = toolTipShot(form.get(), "Adjust viewer brightness");
    const struct {
        const char* name;
        std::function<QImage()> shoot;
    } cases[] = {
        {"menu bar", shown(bar)},
        {"File", opened(bar->fileMenu)},
        {"Profile", opened(bar->profileMenu)},
        {"Filter", opened(bar->filterMenu)},
        {"Tools", opened(bar->toolsMenu)},
        {"Navigator", opened(bar->navigatorMenu)},
        {"Help", opened(bar->helpMenu)},
        {"selection", opened(selectionMenu.get())},
        {"page toolbar button", shown(page->toolbar->autoProfileButton)},
        {"noise sample frame", shown(viewer.noiseSampleFrame)},
        {"tool tip", [toolTip] { return toolTip; }},
    };
    for (const auto& c : cases) {
        const QImage shot = c.shoot();
        ASSERT_FALSE(shot.isNull()) << c.name;
        const Surface surface = surfaceOf(shot);
        EXPECT_LT(luma(surface.background), 128) << c.name;
        EXPECT_GE(surface.readablePixels, kLeastSymbolPixels) << c.name;
        // No light platform edge around it either.
        int lightEdgePixels = 0;
        for (int y = 0; y < shot.height(); ++y) {
            lightEdgePixels += luma(shot.pixel(0, y)) >= 160 || luma(shot.pixel(1, y)) >= 160;
        }
        EXPECT_EQ(lightEdgePixels, 0) << c.name;
    }
}

TEST_F(ReducedBrightnessWindowTest, IconsReadOnTheirDarkFaces) {
    giveGreyFrame();
    open(0, 0);
    QAbstractButton* autoFineTune = page->toolbar->autoFineTuneButton;
    ASSERT_FALSE(autoFineTune->isEnabled()) << "no profile to tune yet";
    const int autoFineTunePixels = readableIconPixels(autoFineTune);
    buildProfileFromTheFlatArea();
    form->setEditorMode(1);
    page->undoLastMeasurement();
    view().hasSelection = false;
    emit view().selectionChanged(false);
    settle();
    ViewerToolbar* toolbar = page->viewerToolbar;
    QAbstractButton* undo = page->advancedProfilePanel->lowerPart->undoButton;
    QAbstractButton* manualFineTune = page->advancedProfilePanel->lowerPart->manualFineTuneButton;
    ASSERT_FALSE(undo->isEnabled()) << "nothing left to undo";
    ASSERT_FALSE(manualFineTune->isEnabled()) << "no area to tune with";
    ASSERT_TRUE(undo->isVisible());
    QTabBar* tabs = form->modeTabs->tabBar();
    const struct {
        const char* name;
        std::function<int()> readablePixels;
    } cases[] = {
        {"profile tab", [tabs] { return readableTabIconPixels(tabs, 0); }},
        {"filter tab", [tabs] { return readableTabIconPixels(tabs, 1); }},
        {"brightness",
         [toolbar] { return readableIconPixels(toolbar->resetLevelAdjustmentButton); }},
        {"brightness adjusted",
         [toolbar] {
             toolbar->setLevelAdjustment(70);
             const int pixels = readableIconPixels(toolbar->resetLevelAdjustmentButton);
             toolbar->setLevelAdjustment(50);
             return pixels;
         }},
        {"disabled undo", [undo] { return readableIconPixels(undo); }},
        {"disabled manual fine-tune",
         [manualFineTune] { return readableIconPixels(manualFineTune); }},
        {"disabled auto fine-tune", [autoFineTunePixels] { return autoFineTunePixels; }},
    };
    for (const auto& c : cases) {
        EXPECT_GE(c.readablePixels(), kLeastSymbolPixels) << c.name;
    }
}

// The summary's texts keep the window's font size and are shown whole: the
// dialog grows to hold them instead of the box shrinking its font.
TEST_F(ReducedBrightnessWindowTest, ProfileViewerSummaryKeepsTheFontSizeAndFits) {
    open();
    buildProfileFromTheFlatArea();
    // The longest clipping text.
    for (uint8_t& clipped : task.profile->analysis.clipped) clipped = 1;
    ProfileViewerDialog dialog(form.get(), &task);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QApplication::processEvents();
    EXPECT_TRUE(dialog.grab().save(testing::artefactPath("reduced-profile-viewer.png")));

    ProfileInfoBox* box = dialog.profileInfoBox;
    EXPECT_EQ(box->font().pointSizeF(), dialog.font().pointSizeF());
    const QImage shot = dialog.grab(QRect(box->mapTo(&dialog, QPoint(0, 0)), box->size()))
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    const int panelLuma = luma(shot.pixel(shot.width() - 1, shot.height() - 1));
    const auto isText = [&](int x, int y) {
        const QRgb c = shot.pixel(x, y);
        return std::abs(luma(c) - panelLuma) >= kTextLumaStep || (qRed(c) > 150 && qGreen(c) < 90);
    };
    // The separator is the one column in the dark line colour from top to bottom.
    const QRgb dark = stylist->darkColor(box->palette()).rgb();
    int separator = -1;
    for (int x = 0; x < shot.width() && separator < 0; ++x) {
        bool whole = true;
        for (int y = 0; y < shot.height() && whole; ++y) whole = shot.pixel(x, y) == dark;
        if (whole) separator = x;
    }
    ASSERT_GT(separator, 0);
    int lowestText = -1;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (isText(x, y)) lowestText = y;
            // Nothing runs into the gap around the separator.
            const bool inGap = std::abs(x - separator) <= 4 && x != separator && x != separator + 1;
            EXPECT_FALSE(inGap && isText(x, y)) << "text at " << x << "," << y;
        }
    }
    // The fourth row stands on its baseline in the box's own font.
    const QFontMetrics fm = box->fontMetrics();
    const int lastBaseline = fm.ascent() + 3 * (fm.height() + 4);
    EXPECT_GE(lowestText, lastBaseline - 2);
}

// Both editor modes with the profile built, every menu opened, and the grey
// frame's panel: for review, kept beside the other screenshots.
TEST_F(ReducedBrightnessWindowTest, ScreenshotsOfTheWholeWindow) {
    open();
    buildProfileFromTheFlatArea();
    for (int mode : {0, 1}) {
        form->setEditorMode(mode);
        settle();
        const QString name = mode == 0 ? "standard" : "advanced";
        EXPECT_TRUE(form->grab().save(testing::artefactPath("reduced-window-" + name + ".png")));
    }
    MainMenu* bar = form->mainMenu;
    const struct {
        QMenu* menu;
        const char* name;
    } menus[] = {{bar->fileMenu, "file"},
                 {bar->profileMenu, "profile"},
                 {bar->filterMenu, "filter"},
                 {bar->toolsMenu, "tools"},
                 {bar->navigatorMenu, "tools-navigator"},
                 {bar->helpMenu, "help"}};
    for (const auto& m : menus) {
        const QImage shot = windowWithMenu(m.menu, form->mapToGlobal(QPoint(10, 22)));
        EXPECT_TRUE(shot.save(testing::artefactPath(QString("reduced-menu-%1.png").arg(m.name))));
    }
    form.reset();
    giveGreyFrame();
    open(0, 0);
    buildProfileFromTheFlatArea();
    form->setEditorMode(1);
    settle();
    EXPECT_TRUE(form->grab().save(testing::artefactPath("reduced-window-grey-advanced.png")));
}

}  // namespace
}  // namespace lumora
