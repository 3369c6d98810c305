// Renders a small gallery of widgets in both themes: the pictures are kept as
// build artefacts for review, and the reduced-brightness theme's colours and
// rules are checked on the rendered pixels.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <cstdlib>

#include "tests/support/TestRoot.h"
#include "ui/viewer/ApplicationStylist.h"

namespace lumora {
namespace {

// The folder comes from the build when LUMORA_ARTEFACT_DIR is defined, otherwise it is "artefacts"
// below the test's temporary root. The result of mkpath is not looked at here: a folder that could
// not be made shows up in the callers, whose ASSERT_TRUE on save() then fails.
QString artefactFolder() {
#ifdef LUMORA_ARTEFACT_DIR
    const QString folder = QStringLiteral(LUMORA_ARTEFACT_DIR);
#else
    const QString folder =
        QString::fromStdString((lumora::testing_support::testTempRoot() / "artefacts").string());
#endif
    // mkpath also creates missing parent folders and accepts a folder that is already there.
    // QImage::save creates no folders, so this has to come first.
    QDir().mkpath(folder);
    return folder;
}

// A dialog holding one of each widget the reduced-brightness sheet restyles.
class Gallery : public QDialog {
public:
    // Each widget gets a Qt parent and is deleted with the dialog, so a Gallery can live on the
    // stack. Only the widgets that a test later touches are kept as members; the others are there
    // for the pictures.
    Gallery() {
        auto* grid = new QGridLayout(this);
        auto* group = new QGroupBox("Filter Settings", this);
        auto* groupLayout = new QGridLayout(group);
        groupLayout->addWidget(new QLabel("Enabled label", group), 0, 0);
        auto* disabledLabel = new QLabel("Disabled label", group);
        disabledLabel->setEnabled(false);
        groupLayout->addWidget(disabledLabel, 0, 1);
        edit = new QLineEdit("Line edit", group);
        groupLayout->addWidget(edit, 1, 0);
        auto* combo = new QComboBox(group);
        combo->addItems({"Normal", "RGB"});
        groupLayout->addWidget(combo, 1, 1);
        auto* spin = new QSpinBox(group);
        spin->setValue(42);
        groupLayout->addWidget(spin, 2, 0);
        auto* slider = new QSlider(Qt::Horizontal, group);
        slider->setValue(40);
        groupLayout->addWidget(slider, 2, 1);
        auto* checked = new QCheckBox("High quality", group);
        checked->setChecked(true);
        groupLayout->addWidget(checked, 3, 0);
        auto* disabledCheck = new QCheckBox("Disabled", group);
        disabledCheck->setEnabled(false);
        groupLayout->addWidget(disabledCheck, 3, 1);
        radio = new QRadioButton("Reduced brightness", group);
        radio->setChecked(true);
        groupLayout->addWidget(radio, 4, 0);
        groupLayout->addWidget(new QRadioButton("Normal brightness", group), 4, 1);
        grid->addWidget(group, 0, 0, 1, 3);

        auto* tabs = new QTabWidget(this);
        // The page labels have no parent yet; addTab hands them to the tab widget, which then owns
        // them.
        tabs->addTab(new QLabel("Device Noise Profile"), "Device Noise Profile");
        tabs->addTab(new QLabel("Noise Filter Settings"), "Noise Filter Settings");
        tabs->setFixedHeight(70);
        grid->addWidget(tabs, 1, 0, 1, 3);

        auto* progress = new QProgressBar(this);
        progress->setValue(60);
        grid->addWidget(progress, 2, 0, 1, 2);
        auto* scroll = new QScrollBar(Qt::Horizontal, this);
        grid->addWidget(scroll, 2, 2);

        menu = new QMenu(this);
        menu->addAction("Item");
        toolButton = new QToolButton(this);
        toolButton->setText("Zoom");
        // The menu gives the button its menu indicator, which the tool button test looks for.
        toolButton->setMenu(menu);
        toolButton->setFixedSize(60, 22);
        grid->addWidget(toolButton, 3, 0);
        plainButton = new QPushButton("Cancel", this);
        // Push buttons in a QDialog are auto-default, so this one could be drawn as the default
        // button when it gets the focus. Switching that off keeps it plain next to defaultButton,
        // and the push button test compares the two borders.
        plainButton->setAutoDefault(false);
        grid->addWidget(plainButton, 3, 1);
        defaultButton = new QPushButton("Apply", this);
        defaultButton->setDefault(true);
        grid->addWidget(defaultButton, 3, 2);
        resize(420, 330);
    }

    // Borrowed pointers: the dialog's widget tree owns the widgets, so they are valid as long as
    // the gallery lives.
    QLineEdit* edit;
    QRadioButton* radio;
    QMenu* menu;
    QToolButton* toolButton;
    QPushButton* plainButton;
    QPushButton* defaultButton;
};

// Renders the widget off screen and reads one pixel at a position in the widget's own coordinates.
// RGB32 makes each pixel opaque, so the result can be compared directly with qRgb(), which also
// sets full alpha.
QRgb pixelAt(QWidget* widget, QPoint at) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(at);
}

// Looks for pure white only: a blended edge pixel such as 254, 254, 254 does not count. An empty
// image gives false.
bool hasWhitePixel(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == qRgb(255, 255, 255)) return true;
        }
    }
    return false;
}

// googletest builds a new fixture for each test, so each one starts with its own stylist on the
// shared qApp. Galleries are locals of the test bodies and are gone before TearDown runs.
class ThemeGalleryTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The theme is set on the application, which outlives this test. It must be put back while
        // the stylist still exists, or later tests would render with the reduced-brightness sheet.
        stylist->applyNormalTheme();
        delete stylist;
    }
    ApplicationStylist* stylist = new ApplicationStylist(qApp);
};

// The normal picture has to be taken before the reduced theme is applied, because the theme change
// reaches the whole application, including the gallery that already exists.
TEST_F(ThemeGalleryTest, BothThemesAreRenderedForReview) {
    Gallery normal;
    const QImage normalShot = normal.grab().toImage();
    ASSERT_TRUE(normalShot.save(artefactFolder() + "/theme-normal.png"));

    stylist->applyReducedBrightnessTheme(0.2f);
    Gallery reduced;
    const QImage reducedShot = reduced.grab().toImage();
    ASSERT_TRUE(reducedShot.save(artefactFolder() + "/theme-reduced-brightness.png"));

    // Dialog background, panel (group box) background and edit background.
    EXPECT_EQ(reducedShot.pixel(2, reducedShot.height() - 2), qRgb(62, 62, 62));
    // The same spot in the normal theme must differ; otherwise the check above would also pass if
    // the theme had changed nothing. Two pixels from the left and bottom edges lies in the
    // layout's margin, where no child covers the dialog.
    EXPECT_NE(normalShot.pixel(2, normalShot.height() - 2), qRgb(62, 62, 62));
    // Three pixels in from the left, at half height, the edit's background shows rather than its
    // border.
    EXPECT_EQ(pixelAt(reduced.edit, QPoint(3, reduced.edit->height() / 2)), qRgb(58, 58, 58));
}

TEST_F(ThemeGalleryTest, PushButtonsFollowTheSheet) {
    stylist->applyReducedBrightnessTheme(0.2f);
    Gallery gallery;
    // The gallery is never shown, so it is polished explicitly to have the sheet applied before
    // sizes and pixels are read.
    gallery.ensurePolished();
    const QImage shot =
        gallery.defaultButton->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Column 0 at half height is the left border, away from the corners. It is black on the
    // default button and must have another colour on the plain one.
    EXPECT_EQ(shot.pixel(0, shot.height() / 2), qRgb(0, 0, 0));
    const QImage plain =
        gallery.plainButton->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_NE(plain.pixel(0, plain.height() / 2), qRgb(0, 0, 0));
    // min-width 59 plus 2 x 8 padding plus the 1-pixel borders.
    EXPECT_GE(gallery.plainButton->sizeHint().width(), 59 + 16 + 2);
}

// The first check proves that the indicator is drawn and found while the button is enabled.
// Without it, the second one would also pass if no indicator ever appeared.
TEST_F(ThemeGalleryTest, DisabledToolButtonShowsNoMenuIndicator) {
    stylist->applyReducedBrightnessTheme(0.2f);
    Gallery gallery;
    gallery.toolButton->setText(QString());  // leave only the white indicator
    EXPECT_TRUE(hasWhitePixel(gallery.toolButton->grab().toImage()));
    gallery.toolButton->setEnabled(false);
    EXPECT_FALSE(hasWhitePixel(gallery.toolButton->grab().toImage()));
}

TEST_F(ThemeGalleryTest, CheckedRadioButtonShowsItsHoverAndPressedImages) {
    stylist->applyReducedBrightnessTheme(0.2f);
    Gallery gallery;
    QRadioButton* radio = gallery.radio;
    // The indicator image appears unscaled somewhere in the rendered button.
    const auto indicatorShows = [radio](const char* file) {
        // Both images use the same premultiplied format, so that == compares like with like,
        // transparent pixels included.
        const QImage expected = QImage(QString(":/new/prefix1/") + file)
                                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage drawn(radio->size(), QImage::Format_ARGB32_Premultiplied);
        // The match is exact, so nothing may show through the transparent parts of the indicator.
        // The image therefore starts transparent, and render() gets only DrawChildren, which
        // leaves out the window background that grab() would paint.
        drawn.fill(Qt::transparent);
        radio->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
        // Tries each position at which the expected image fits completely. If it is larger than
        // the button in either direction, no position is tried and the result is false.
        for (int y = 0; y + expected.height() <= drawn.height(); ++y) {
            for (int x = 0; x + expected.width() <= drawn.width(); ++x) {
                if (drawn.copy(x, y, expected.width(), expected.height()) == expected) return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(indicatorShows("RadioButtonChecked.png"));
    // The hover image must be absent before the hover state is set, or finding it afterwards would
    // prove nothing.
    EXPECT_FALSE(indicatorShows("RadioButtonCheckedHover.png"));
    // Sets the state that the style reads as "mouse over", so no real pointer is needed.
    radio->setAttribute(Qt::WA_UnderMouse);
    EXPECT_TRUE(indicatorShows("RadioButtonCheckedHover.png"));
    // The hover state is still set here, so the pressed image has to win over the hover image.
    radio->setDown(true);
    EXPECT_TRUE(indicatorShows("RadioButtonCheckedPressed.png"));
}

}  // namespace
}  // namespace lumora
