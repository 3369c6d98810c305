#include "ui/editor/NavigatorSidePanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <cstdint>
#include <memory>

#include "app/BinarySettings.h"
#include "app/LumoraOptions.h"
#include "app/SettingsHelpers.h"
#include "app/SettingsStores.h"
#include "engine/image/Image.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "ui/editor/ViewerFrame.h"
#include "ui/viewer/WidgetHelpers.h"
#include "ui/viewer/ZoomView.h"

namespace lumora {
namespace {

std::unique_ptr<Image> gradient(int width, int height) {
    auto image = std::make_unique<Image>();
    EXPECT_TRUE(image->create(width, height, stUInt8, false, false, false));
    for (int plane = 0; plane < 3; ++plane) {
        auto* samples = static_cast<uint8_t*>(image->planes[plane]);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const bool square = (x / 40 + y / 40) % 2 == 0;
                samples[y * width + x] =
                    uint8_t(x * 200 / width + (square ? 40 : 0) + plane * 30 * (y * 3 / height));
            }
        }
    }
    image->computeContentHash();
    return image;
}

bool ctrlHeld() {
    return true;
}

// A viewer frame with one view filling it, as a page holds its main view.
struct ViewerArea {
    explicit ViewerArea(QSize size) {
        frame.resize(size);
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(1, 1, 1, 1);
        view = new ZoomView(&frame);
        layout->addWidget(view);
        frame.show();
        QApplication::processEvents();
    }
    ViewerFrame frame;
    ZoomView* view = nullptr;
};

void click(QWidget& widget, QPoint pos) {
    QMouseEvent press(QEvent::MouseButtonPress, pos, widget.mapToGlobal(pos), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, widget.mapToGlobal(pos), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &release);
}

TEST(NavigatorSidePanelTest, OpensAtTheStoredSizeWithinItsLimits) {
    testing::EditorEnvironment environment("NavigatorSidePanel");
    writeBoolSetting(*userSettings, "Probe", true);
    userSettings->sync();
    struct Case {
        int16_t width, height;
        bool stored, ctrl;
        QSize expected;
    };
    const Case cases[] = {
        {0, 0, false, false, QSize(160, 120)},    {0, 0, true, false, QSize(160, 120)},
        {-5, 300, true, false, QSize(160, 120)},  {100, 100, true, false, QSize(160, 120)},
        {500, 500, true, false, QSize(480, 360)}, {300, 200, true, false, QSize(300, 200)},
        {300, 200, true, true, QSize(160, 120)},
    };
    for (const Case& c : cases) {
        const int16_t size[2] = {c.width, c.height};
        if (c.stored) {
            ASSERT_TRUE(writeBinarySetting(*userSettings, "NavigatorSidePanel", size, sizeof size));
        } else {
            const uint8_t odd[3] = {1, 2, 3};
            ASSERT_TRUE(writeBinarySetting(*userSettings, "NavigatorSidePanel", odd, sizeof odd));
        }
        const CtrlKeyProbe previous = setCtrlKeyProbe(c.ctrl ? &ctrlHeld : nullptr);
        {
            NavigatorSidePanel panel;
            EXPECT_EQ(panel.size(), c.expected) << c.width << "x" << c.height << " " << c.ctrl;
        }
        setCtrlKeyProbe(previous);
    }
}

TEST(NavigatorSidePanelTest, LimitsFollowTheImageAndTheViewerArea) {
    testing::EditorEnvironment environment("NavigatorSidePanel");
    ViewerArea area(QSize(1920, 1080));
    NavigatorSidePanel panel;
    QSignalSpy folds(&panel, &NavigatorSidePanel::unfoldStateChanged);
    panel.setUnfolded(true);
    panel.setZoomView(area.view);
    EXPECT_EQ(folds.count(), 1);
    EXPECT_EQ(panel.parentWidget(), &area.frame);
    EXPECT_TRUE(panel.isHidden()) << "a view without an image keeps the panel hidden";

    struct Case {
        int width, height;
        QSize minSize, maxSize;
    };
    const Case cases[] = {
        {1600, 900, QSize(193, 110), QSize(542, 306)},
        {1600, 400, QSize(378, 99), QSize(601, 158)},
        {1, 500, QSize(20, 515), QSize(20, 515)},
    };
    for (const Case& c : cases) {
        auto image = gradient(c.width, c.height);
        area.view->setSrcImage(image.get(), nullptr, QRect());
        QApplication::processEvents();
        EXPECT_EQ(panel.minimumSize(), c.minSize) << c.width << "x" << c.height;
        EXPECT_EQ(panel.maximumSize(), c.maxSize) << c.width << "x" << c.height;
        EXPECT_TRUE(panel.isVisible());
        area.view->setSrcImage(nullptr, nullptr, QRect());
    }
}

TEST(NavigatorSidePanelTest, MoveIconsSwapCornersAndTheLeftMarginFolds) {
    testing::EditorEnvironment environment("NavigatorSidePanel");
    lumoraOptions->navigatorPosition = 1;
    ViewerArea area(QSize(900, 600));
    auto image = gradient(1600, 900);
    area.view->setSrcImage(image.get(), nullptr, QRect());
    NavigatorSidePanel panel;
    panel.setUnfolded(true);
    panel.setZoomView(area.view);
    QApplication::processEvents();
    ASSERT_TRUE(panel.isVisible());
    EXPECT_FALSE(panel.hideIcon.isNull());
    EXPECT_FALSE(panel.moveToTopIcon.isNull());
    EXPECT_EQ(panel.geometry().bottom() + 1, 600 - 25);

    QSignalSpy moves(&panel, &NavigatorSidePanel::positionChanged);
    click(panel, QPoint(3, 3));  // the move-to-top icon at the bottom-left
    EXPECT_EQ(lumoraOptions->navigatorPosition, 0);
    EXPECT_EQ(panel.pos(), QPoint(0, 0));
    click(panel, QPoint(3, panel.height() - 4));  // the move-to-bottom icon
    EXPECT_EQ(lumoraOptions->navigatorPosition, 1);
    EXPECT_EQ(panel.geometry().bottom() + 1, 600 - 25);
    EXPECT_EQ(moves.count(), 2);

    // Screenshot of the navigator on its viewer frame, the view zoomed in so
    // that the red frame shows.
    area.view->zoomIn();
    area.view->zoomIn();
    area.view->zoomIn();
    QApplication::processEvents();
    area.frame.grab().save(testing::artefactPath("navigator_on_viewer_frame.png"));

    click(panel, QPoint(4, panel.height() / 2 + 20));  // the left margin away from the icons
    EXPECT_FALSE(panel.unfolded);
    EXPECT_TRUE(panel.isHidden());
}

}  // namespace
}  // namespace lumora
