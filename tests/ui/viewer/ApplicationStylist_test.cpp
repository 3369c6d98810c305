#include "ui/viewer/ApplicationStylist.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <memory>

#include "ui/viewer/AlphaBasedDisabledStyle.h"
#include "ui/viewer/WidgetHelpers.h"

namespace lumora {
namespace {

class ApplicationStylistTest : public ::testing::Test {
protected:
    void TearDown() override {
        stylist->applyNormalTheme();
        delete stylist;
    }

    ApplicationStylist* stylist = new ApplicationStylist(qApp);
    QSignalSpy applied{stylist, &ApplicationStylist::styleApplied};
};

TEST_F(ApplicationStylistTest, ThemeChangesEmitOncePerTransition) {
    EXPECT_EQ(ApplicationStylist::instance(), stylist);
    EXPECT_NE(dynamic_cast<AlphaBasedDisabledStyle*>(QApplication::style()), nullptr);

    stylist->applyNormalTheme();  // already normal: nothing
    EXPECT_EQ(applied.count(), 0);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());

    stylist->applyReducedBrightnessTheme(0.2f);
    stylist->applyReducedBrightnessTheme(0.2f);
    EXPECT_EQ(applied.count(), 1);
    const QString sheet = qApp->styleSheet();
    EXPECT_EQ(sheet, stylist->reducedBrightnessStyleSheet());

    stylist->applyReducedBrightnessTheme(0.3f);  // same colours, emitted again
    EXPECT_EQ(applied.count(), 2);
    EXPECT_EQ(qApp->styleSheet(), sheet);
    EXPECT_EQ(stylist->viewBackgroundColor(QPalette()), QColor(58, 58, 58));

    stylist->applyNormalTheme();
    EXPECT_EQ(applied.count(), 3);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

TEST_F(ApplicationStylistTest, GettersFollowTheTheme) {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(200, 101, 50));
    palette.setColor(QPalette::Dark, QColor(1, 2, 3));
    palette.setColor(QPalette::Light, QColor(4, 5, 6));

    EXPECT_EQ(stylist->viewBackgroundColor(palette), QColor(200, 101, 50));
    EXPECT_EQ(stylist->darkColor(palette), QColor(1, 2, 3));
    EXPECT_EQ(stylist->lightColor(palette), QColor(4, 5, 6));
    EXPECT_EQ(stylist->equalizerMarkerHaloColor(palette), QColor(200, 101, 50));
    EXPECT_EQ(stylist->equalizerMarkerColor(), QColor(Qt::black));
    EXPECT_EQ(stylist->equalizerGridColor(palette), QColor(160, 80, 40));
    EXPECT_EQ(stylist->equalizerReferenceLineColor(palette), QColor(100, 50, 25));
    EXPECT_EQ(stylist->equalizerLabelColor(palette), QColor(100, 50, 25));
    EXPECT_EQ(stylist->profilePopupButtonIcon(), "ProfilePopupButton.png");
    EXPECT_EQ(stylist->presetPopupButtonIcon(), "PresetPopupButton.png");
    EXPECT_EQ(stylist->framePaddingHeight(), 1);
    EXPECT_EQ(stylist->toolbarSeparatorHeight(), 22);
    EXPECT_EQ(stylist->maskBackgroundLevel(), 255);
    EXPECT_EQ(int(stylist->labelAlignment()), 33);

    stylist->applyReducedBrightnessTheme(0.2f);
    EXPECT_EQ(stylist->viewBackgroundColor(palette), QColor(58, 58, 58));
    EXPECT_EQ(stylist->darkColor(palette), QColor(48, 48, 48));
    EXPECT_EQ(stylist->lightColor(palette), QColor(106, 106, 106));
    EXPECT_EQ(stylist->equalizerMarkerHaloColor(palette), QColor(Qt::black));
    EXPECT_EQ(stylist->equalizerMarkerColor(), QColor(233, 233, 233));
    EXPECT_EQ(stylist->equalizerGridColor(palette), QColor(150, 150, 150));
    EXPECT_EQ(stylist->equalizerReferenceLineColor(palette), QColor(112, 112, 112));
    EXPECT_EQ(stylist->equalizerLabelColor(palette), QColor(233, 233, 233));
    EXPECT_EQ(stylist->profilePopupButtonIcon(), "ProfilePopupButtonLight.png");
    EXPECT_EQ(stylist->presetPopupButtonIcon(), "PresetPopupButtonLight.png");
    EXPECT_EQ(stylist->framePaddingHeight(), 6);
    EXPECT_EQ(stylist->toolbarSeparatorHeight(), 23);
    EXPECT_EQ(stylist->maskBackgroundLevel(), 89);
    EXPECT_EQ(int(stylist->labelAlignment()), 129);
}

TEST_F(ApplicationStylistTest, ThemedColourLowersLumaInTheReducedTheme) {
    const int white = 0x00FFFFFF;
    EXPECT_EQ(stylist->themedColor(0x7F123456), 0x7F123456);
    stylist->applyReducedBrightnessTheme(0.2f);
    EXPECT_EQ(stylist->themedColor(0x7FFFFFFF), 0x00C6C6C6);  // 198 each
    EXPECT_EQ(stylist->themedColor(white), 0x00C6C6C6);
    EXPECT_EQ(stylist->themedColor(0), 0);
    const int red = stylist->themedColor(0x000000FF);
    EXPECT_EQ(red & 0xFF000000, 0);
    EXPECT_LT(red & 0xFF, 255);
}

TEST_F(ApplicationStylistTest, LinkPaletteLabelColourAndButtonWidth) {
    QPalette palette;
    stylist->linkPalette(palette);
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::WindowText), QColor(0, 0, 128));
    EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::WindowText), QColor(0, 0, 128));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::WindowText), QColor(118, 116, 108));

    QLabel label;
    stylist->setLabelColor(&label, true);
    EXPECT_EQ(label.styleSheet(), "QLabel { color: rgb(255,0,0); }");
    QPushButton button("Simplify");
    button.setStyleSheet("x");
    stylist->fixButtonWidth(&button);
    EXPECT_EQ(button.styleSheet(), "");

    stylist->applyReducedBrightnessTheme(0.2f);
    stylist->linkPalette(palette);
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::WindowText), QColor(233, 233, 233));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::WindowText), QColor(128, 128, 128));
    stylist->setLabelColor(&label, true);
    EXPECT_EQ(label.styleSheet(), "QLabel { color: rgb(255,128,128); }");
    stylist->setLabelColor(&label, false);
    EXPECT_EQ(label.styleSheet(), "QLabel { color: rgb(233,233,233); }");
    stylist->fixButtonWidth(&button);
    const int width = buttonContentWidth(&button);
    EXPECT_EQ(button.styleSheet(),
              QString("QAbstractButton { min-width: %1; max-width: %1; }").arg(width));
    EXPECT_EQ(colorToRgbString(QColor(89, 89, 89)), "rgb(89,89,89)");
}

TEST_F(ApplicationStylistTest, DisabledIconsAreHalfTransparentGrey) {
    QImage red(1, 1, QImage::Format_ARGB32);
    red.setPixel(0, 0, qRgba(255, 0, 0, 255));
    const QImage grey = disabledIconPixmap(QPixmap::fromImage(red))
                            .toImage()
                            .convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(grey.pixel(0, 0), qRgba(76, 76, 76, 127));

    const QPixmap fromStyle = QApplication::style()->generatedIconPixmap(
        QIcon::Disabled, QPixmap::fromImage(red), nullptr);
    EXPECT_EQ(fromStyle.toImage().convertToFormat(QImage::Format_ARGB32).pixel(0, 0),
              qRgba(76, 76, 76, 127));
}

TEST_F(ApplicationStylistTest, DisabledTextIsEtchedOnlyOutsideTheReducedTheme) {
    const int normal = QApplication::style()->styleHint(QStyle::SH_EtchDisabledText);
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    const int base = fusion->styleHint(QStyle::SH_EtchDisabledText);
    EXPECT_EQ(normal, base);
    stylist->applyReducedBrightnessTheme(0.2f);
    // With a sheet installed the application style wraps ours; ask ours.
    AlphaBasedDisabledStyle style(QStyleFactory::create("Fusion"));
    EXPECT_EQ(style.styleHint(QStyle::SH_EtchDisabledText, nullptr, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace lumora
