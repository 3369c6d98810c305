#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/BinarySettings.h"
#include "app/HelpAndLinks.h"
#include "app/PXTask.h"
#include "app/SettingsStores.h"
#include "engine/FilterEngine.h"
#include "engine/NoiseProfile.h"
#include "engine/image/Image.h"
#include "profiles/ProfileBuilding.h"
#include "profiles/ProfileRatings.h"
#include "tests/app/task/TaskTestSupport.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "ui/editor/HistogramWidget.h"
#include "ui/editor/PreviewFrame.h"
#include "ui/editor/ProfileInfoBox.h"
#include "ui/editor/ProfileViewerDialog.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/WidgetHelpers.h"

namespace lumora {
namespace {

using testing::EditorEnvironment;

// A grey image of one level in all three planes.
void fillFlat(Image& image, int width, int height, uint8_t level) {
    ASSERT_TRUE(image.create(width, height, stUInt8, false, false, false));
    for (int p = 0; p < 3; ++p) {
        std::fill_n(static_cast<uint8_t*>(image.planes[p]), size_t(width) * height, level);
    }
    image.computeContentHash();
}

class ProfileViewerWidgetsTest : public ::testing::Test {
protected:
    ProfileViewerWidgetsTest() : environment_("ProfileViewer") {}
    EditorEnvironment environment_;
};

TEST_F(ProfileViewerWidgetsTest, PreviewFrameShrinksToFitAndCentres) {
    struct Case {
        int width;
        int height;
        QRect picture;
    };
    const Case cases[] = {
        {512, 512, QRect(2, 2, 257, 257)},   // zoom 257 / 512
        {100, 60, QRect(80, 100, 100, 60)},  // never enlarged
        {600, 100, QRect(2, 109, 257, 42)},  // truncated height
        {257, 257, QRect(2, 2, 257, 257)},
    };
    for (const Case& c : cases) {
        PreviewFrame frame;
        frame.setFrameShape(QFrame::Box);
        frame.setFrameShadow(QFrame::Sunken);
        frame.setFixedSize(261, 261);
        ASSERT_EQ(frame.frameWidth(), 2);
        Image image;
        fillFlat(image, c.width, c.height, 200);
        frame.setImage(&image);
        EXPECT_EQ(frame.pictureRect(), c.picture) << c.width << "x" << c.height;
        const QImage shot = frame.grab().toImage();
        const QRect r = c.picture;
        for (const QPoint& inside : {r.topLeft(), r.bottomRight(), r.center()}) {
            EXPECT_EQ(shot.pixelColor(inside), QColor(200, 200, 200))
                << c.width << " " << inside.x();
        }
        for (const QPoint& outside : {r.topLeft() - QPoint(1, 1), r.bottomRight() + QPoint(1, 1)}) {
            EXPECT_NE(shot.pixelColor(outside), QColor(200, 200, 200)) << c.width;
        }
    }
}

TEST_F(ProfileViewerWidgetsTest, PreviewFrameKeepsItsDrawerForTheSameImageAndDropsIt) {
    PreviewFrame frame;
    frame.resize(100, 100);
    Image first;
    Image second;
    fillFlat(first, 10, 10, 50);
    fillFlat(second, 10, 10, 60);
    frame.setImage(nullptr);
    EXPECT_EQ(frame.drawer(), nullptr);
    frame.setImage(&first);
    const BresenhamDrawer* drawer = frame.drawer();
    ASSERT_NE(drawer, nullptr);
    frame.setImage(&first);
    EXPECT_EQ(frame.drawer(), drawer);
    frame.setImage(&second);
    ASSERT_NE(frame.drawer(), nullptr);
    EXPECT_EQ(frame.drawer()->image, &second);
    frame.setImage(nullptr);
    EXPECT_EQ(frame.drawer(), nullptr);
    EXPECT_TRUE(frame.pictureRect().isEmpty());

    QSignalSpy clicks(&frame, &PreviewFrame::doubleClicked);
    frame.show();
    QTest::mouseDClick(&frame, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(ProfileViewerWidgetsTest, GaugeCoversTheValuesShareOfTheWidth) {
    HistogramWidget gauge;
    gauge.setFixedSize(101, 12);
    const QColor grey(96, 96, 96);
    struct Case {
        double value;
        int outlineRight;  // last column of the outline; -1: nothing beyond column 0
    };
    const Case cases[] = {{1.0, 100}, {0.5, 50}, {0.25, 25}, {0.0, -1}};
    for (const Case& c : cases) {
        gauge.setValues(0, 1, c.value, Qt::red);
        const QImage shot = gauge.grab().toImage();
        if (c.outlineRight >= 0) {
            EXPECT_EQ(shot.pixelColor(c.outlineRight, 5), grey) << c.value;
            EXPECT_EQ(shot.pixelColor(c.outlineRight / 2 + 1, 0), grey) << c.value;
            EXPECT_EQ(shot.pixelColor(c.outlineRight / 2 + 1, 11), grey) << c.value;
            if (c.outlineRight > 2) EXPECT_EQ(shot.pixelColor(1, 5), QColor(Qt::red)) << c.value;
        }
        if (c.outlineRight < 100) EXPECT_NE(shot.pixelColor(c.outlineRight + 2, 5), grey);
        if (c.outlineRight < 0) {
            EXPECT_NE(shot.pixelColor(0, 5), grey) << "no outline either";
            EXPECT_NE(shot.pixelColor(0, 5), QColor(Qt::red));
        }
    }
    gauge.setValues(0, 1, 2, Qt::blue);  // outside the range: kept as before
    EXPECT_EQ(gauge.value, 0.0);
    EXPECT_EQ(gauge.barColor, QColor(Qt::red));
    gauge.setValues(2, 1, 1.5, Qt::blue);
    EXPECT_EQ(gauge.maximum, 1.0);
}

TEST_F(ProfileViewerWidgetsTest, ClippingTextNamesTheClippedChannels) {
    struct Case {
        uint8_t r, g, b;
        const char* text;
    };
    const Case cases[] = {{1, 1, 1, "in R, G, B channels!"},
                          {0, 1, 0, "in G channel!"},
                          {1, 0, 1, "in R, B channels!"},
                          {0, 0, 1, "in B channel!"},
                          {0, 0, 0, "not detected"}};
    NoiseProfile profile;
    for (const Case& c : cases) {
        profile.analysis.clipped[0] = c.r;
        profile.analysis.clipped[1] = c.g;
        profile.analysis.clipped[2] = c.b;
        EXPECT_EQ(ProfileInfoBox::clippingText(profile), c.text);
    }
    EXPECT_EQ(ProfileInfoBox::percentText(0.875f), "88%");
    EXPECT_EQ(ProfileInfoBox::percentText(0.0f), "0%");

    ProfileInfoBox box;
    EXPECT_EQ(box.heightHint(), 4 * box.fontMetrics().height() + 12);
    box.resize(250, box.heightHint());
    const auto redPixels = [&box] {
        const QImage shot = box.grab().toImage();
        int count = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                count += c.red() > 150 && c.green() < 90 && c.blue() < 90;
            }
        }
        return count;
    };
    box.profile = &profile;
    EXPECT_EQ(redPixels(), 0);
    profile.analysis.clipped[1] = 1;
    EXPECT_GT(redPixels(), 10);
}

TEST(ProfileViewerTexts, QualityIsRoundedToWholePercentHalvesUp) {
    const std::pair<double, const char*> cases[] = {
        {0.875, "88%"}, {0.004, "0%"}, {0.125, "13%"}, {1.0, "100%"}, {0.0, "0%"}};
    for (const auto& c : cases) EXPECT_EQ(qualityPercentText(c.first), c.second) << c.first;
}

class ProfileViewerDialogTest : public ::testing::Test {
protected:
    ProfileViewerDialogTest() : environment_("ProfileViewerDialog") {}

    // Builds the task's profile from a noisy flat area, which keeps the
    // area as the profile's noise sample.
    void buildProfile(int32_t colourModel, int width = 200, int height = 150) {
        task.profile->analysis.colourModel = colourModel;
        Image area;
        testing::fillNoisyFrame(area, width, height, 110.0f, 6.0f, 7);
        ASSERT_TRUE(buildNoiseProfile(*task.engine, area, true));
        ASSERT_TRUE(task.profile->hasNoiseSample);
    }

    EditorEnvironment environment_;
    PXTask task;
};

TEST_F(ProfileViewerDialogTest, ShowsTheProfileAndItsNoiseSample) {
    buildProfile(cmRgb);
    ProfileViewerDialog dialog(nullptr, &task);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QApplication::processEvents();

    EXPECT_EQ(dialog.windowTitle(), "Profile Viewer");
    EXPECT_EQ(dialog.profileQualityLabel->text(), qualityPercentText(qualityRating(*task.profile)));
    EXPECT_TRUE(dialog.notSavedLabel->isHidden());
    EXPECT_TRUE(dialog.exifGroupBox->isHidden());
    ASSERT_NE(dialog.sampleImage, nullptr);
    EXPECT_EQ(dialog.noiseSampleFrame->pictureRect(), QRect(30, 55, 200, 150));
    EXPECT_EQ(dialog.xLevelLabel->text(), "Red");
    EXPECT_EQ(dialog.yLevelLabel->text(), "Green");
    EXPECT_EQ(dialog.zLevelLabel->text(), "Blue");
    EXPECT_EQ(dialog.allLevelLabel->text(), "Profile");
    EXPECT_EQ(dialog.profileInfoBox->profile, task.profile);
    EXPECT_EQ(dialog.profileInfoBox->height(), dialog.profileInfoBox->heightHint());

    // One maximum for all eight gauges: the largest fills its gauge.
    const HistogramWidget* gauges[] = {dialog.allLevelHist, dialog.xLevelHist, dialog.yLevelHist,
                                       dialog.zLevelHist,   dialog.hfHist,     dialog.mfHist,
                                       dialog.lfHist,       dialog.vlfHist};
    double largest = 0;
    for (const HistogramWidget* gauge : gauges) {
        EXPECT_EQ(gauge->maximum, gauges[0]->maximum);
        largest = std::max(largest, gauge->value);
    }
    EXPECT_EQ(largest, gauges[0]->maximum);
    EXPECT_EQ(dialog.allLevelValueLabel->text(), QString::number(gauges[0]->value, 'f', 2));

    // Fixed once shown, without a context-help button.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_TRUE(dialog.windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
    EXPECT_EQ(dialog.helpShortcut != nullptr, helpFilePresent != 0);

    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(ProfileViewerDialogTest, WithoutASampleSaysItWasNotSaved) {
    buildProfile(cmLumaRec601);
    task.profile->releaseNoiseSample();
    ProfileViewerDialog dialog(nullptr, &task);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.sampleImage, nullptr);
    EXPECT_FALSE(dialog.notSavedLabel->isHidden());
    EXPECT_EQ(dialog.notSavedLabel->text(), "Not saved in profile");
    EXPECT_EQ(dialog.xLevelLabel->text(), "Y");
    EXPECT_EQ(dialog.yLevelLabel->text(), "Cr");
    EXPECT_EQ(dialog.zLevelLabel->text(), "Cb");
}

TEST_F(ProfileViewerDialogTest, UnbuiltProfileShowsZeroQuality) {
    ProfileViewerDialog dialog(nullptr, &task);
    EXPECT_EQ(dialog.profileQualityLabel->text(), "0%");
    EXPECT_FALSE(dialog.notSavedLabel->isHidden() && dialog.isVisible());
}

TEST_F(ProfileViewerDialogTest, HelpKeyExistsOnlyWithTheHelpFile) {
    const uint8_t saved = helpFilePresent;
    for (const uint8_t present : {uint8_t(0), uint8_t(1)}) {
        helpFilePresent = present;
        ProfileViewerDialog dialog(nullptr, &task);
        EXPECT_EQ(dialog.helpShortcut != nullptr, present != 0);
        if (dialog.helpShortcut != nullptr) {
            EXPECT_EQ(dialog.helpShortcut->key(), QKeySequence(Qt::Key_F1));
            EXPECT_EQ(dialog.helpShortcut->context(), Qt::WindowShortcut);
        }
    }
    helpFilePresent = saved;
}

TEST_F(ProfileViewerDialogTest, StoredPositionIsIgnoredWhileCtrlIsHeld) {
    buildProfile(cmRgb);
    {
        ProfileViewerDialog dialog(nullptr, &task);
        dialog.show();
        dialog.move(40, 30);
        QApplication::processEvents();
    }
    int16_t stored[2] = {};
    ASSERT_EQ(readBinarySetting(*userSettings, "ProfileViewWin", stored, sizeof stored), 4);
    {
        ProfileViewerDialog dialog(nullptr, &task);
        EXPECT_EQ(dialog.pos(), QPoint(40, 30));
    }
    const CtrlKeyProbe previous = setCtrlKeyProbe([] { return true; });
    {
        ProfileViewerDialog dialog(nullptr, &task);
        EXPECT_NE(dialog.pos(), QPoint(40, 30));
    }
    setCtrlKeyProbe(previous);
}

// The columns of the gauge's middle row its painting covers, counted from
// the left edge: 0 when it paints nothing there. Painted onto a clear image,
// so that only the gauge's own pixels count.
int drawnColumns(HistogramWidget& gauge) {
    QImage image(gauge.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    gauge.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const int y = gauge.height() / 2;
    int columns = 0;
    while (columns < image.width() && qAlpha(image.pixel(columns, y)) != 0) ++columns;
    for (int x = columns; x < image.width(); ++x) {
        EXPECT_EQ(qAlpha(image.pixel(x, y)), 0) << "one bar, from the left edge: " << x;
    }
    return columns;
}

// The profiles a viewer meets, from the degenerate to the loudest.
struct GaugeProfileCase {
    const char* name;
    std::function<void(PXTask&)> make;
};

void buildFromArea(PXTask& task, float grey, float sigma) {
    Image area;
    testing::fillNoisyFrame(area, 200, 150, grey, sigma, 7);
    ASSERT_TRUE(buildNoiseProfile(*task.engine, area, true));
}

// Every entry's band factors but the one band's set to 0.
void keepOneBand(NoiseProfile& profile, int band) {
    for (auto& channel : profile.levelTables.tables) {
        for (NoiseLevelEntry& entry : channel) {
            for (int i = 0; i < 4; ++i) {
                if (i != band) entry.bandFactors[i] = 0.0f;
            }
        }
    }
}

std::vector<GaugeProfileCase> gaugeProfileCases() {
    std::vector<GaugeProfileCase> cases = {
        {"unbuilt, all levels 0", [](PXTask&) {}},
        {"flat black", [](PXTask& t) { buildFromArea(t, 0.0f, 0.0f); }},
        {"flat white", [](PXTask& t) { buildFromArea(t, 255.0f, 0.0f); }},
        {"flat grey", [](PXTask& t) { buildFromArea(t, 128.0f, 0.0f); }},
        {"normal", [](PXTask& t) { buildFromArea(t, 110.0f, 6.0f); }},
        {"barely noisy", [](PXTask& t) { buildFromArea(t, 128.0f, 0.3f); }},
        {"loudest: strong noise, every level at the equalizer's top",
         [](PXTask& t) {
             buildFromArea(t, 128.0f, 60.0f);
             for (auto& channel : t.profile->levelTables.tables) {
                 for (NoiseLevelEntry& entry : channel) entry.level = 3.0f;
             }
         }},
    };
    static const char* const kBandNames[] = {"high band only", "mid band only", "low band only",
                                             "very low band only"};
    for (int band = 0; band < 4; ++band) {
        cases.push_back({kBandNames[band], [band](PXTask& t) {
                             buildFromArea(t, 110.0f, 6.0f);
                             keepOneBand(*t.profile, band);
                         }});
    }
    return cases;
}

// Every gauge's bar is drawn from the number beside it: as long as the
// largest number's bar is the whole width, a number that reads 0.00 draws
// none (a flat area's levels are not zero, but far below 0.005), and each
// number shows whole. Over a table of profiles, in both themes.
TEST_F(ProfileViewerDialogTest, EveryBarIsDrawnFromTheLevelItShows) {
    int flatShots = 0;
    testing::inEveryTheme([&](bool reduced) {
        for (const GaugeProfileCase& c : gaugeProfileCases()) {
            SCOPED_TRACE(std::string(c.name) + (reduced ? ", reduced" : ", normal"));
            PXTask viewed;
            c.make(viewed);
            ProfileViewerDialog dialog(nullptr, &viewed);
            dialog.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            QApplication::processEvents();
            const std::pair<HistogramWidget*, QLabel*> gauges[] = {
                {dialog.allLevelHist, dialog.allLevelValueLabel},
                {dialog.xLevelHist, dialog.xLevelValueLabel},
                {dialog.yLevelHist, dialog.yLevelValueLabel},
                {dialog.zLevelHist, dialog.zLevelValueLabel},
                {dialog.hfHist, dialog.hfValueLabel},
                {dialog.mfHist, dialog.mfValueLabel},
                {dialog.lfHist, dialog.lfValueLabel},
                {dialog.vlfHist, dialog.vlfValueLabel}};
            double largest = 0;
            for (const auto& [gauge, label] : gauges) {
                largest = std::max(largest, label->text().toDouble());
            }
            for (const auto& [gauge, label] : gauges) {
                const QString text = label->text();
                EXPECT_TRUE(testing::fitsIn(*label, text)) << text.toStdString();
                const double shown = text.toDouble();
                const int reach = largest > 0 ? int(shown / largest * (gauge->width() - 1)) : 0;
                EXPECT_EQ(drawnColumns(*gauge), reach >= 1 ? reach + 1 : 0)
                    << gauge->objectName().toStdString() << " reads " << text.toStdString()
                    << " of " << largest;
                if (largest > 0 && shown == largest) {
                    EXPECT_EQ(drawnColumns(*gauge), gauge->width()) << "the largest fills";
                }
            }
            const bool flat = QString(c.name).startsWith("flat") || largest == 0;
            if (flat) {
                for (const auto& [gauge, label] : gauges) {
                    EXPECT_EQ(label->text(), "0.00");
                    EXPECT_EQ(drawnColumns(*gauge), 0) << gauge->objectName().toStdString();
                }
                dialog.grab().save(testing::artefactPath(
                    QString("profile-viewer-bars-%1-%2.png").arg(flatShots++).arg(reduced)));
            }
        }
    });
    EXPECT_EQ(flatShots, 8) << "four profiles without a noise level to show, in both themes";
}

TEST(ProfileViewerTexts, AShownLevelIsTheNumberItsTextReads) {
    const struct {
        float level;
        const char* text;
        double shown;
    } cases[] = {{0.0f, "0.00", 0.0},    {1.7e-6f, "0.00", 0.0},      {0.004f, "0.00", 0.0},
                 {0.006f, "0.01", 0.01}, {9.4875f, "9.49", 9.49},     {123.456f, "123.46", 123.46},
                 {-0.5f, "-0.50", 0.0},  {std::nanf(""), "nan", 0.0}, {INFINITY, "inf", 0.0}};
    for (const auto& c : cases) {
        EXPECT_EQ(noiseLevelText(c.level), c.text) << c.level;
        EXPECT_EQ(shownNoiseLevel(c.level), c.shown) << c.level;
    }
}

TEST_F(ProfileViewerDialogTest, ScreenshotsWithAndWithoutASampleInBothThemes) {
    for (const QString theme : {QStringLiteral("normal"), QStringLiteral("reduced")}) {
        if (theme == "reduced") ApplicationStylist::instance()->applyReducedBrightnessTheme(0.2f);
        for (const bool withSample : {true, false}) {
            buildProfile(cmRgb, 256, 256);
            task.profile->analysis.clipped[0] = task.profile->analysis.clipped[2] = 1;
            if (!withSample) task.profile->releaseNoiseSample();
            ProfileViewerDialog dialog(nullptr, &task);
            dialog.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            QApplication::processEvents();
            if (withSample) {
                EXPECT_EQ(dialog.noiseSampleFrame->pictureRect(), QRect(2, 2, 256, 256));
            }
            const QString name = QStringLiteral("profile-viewer-%1-%2.png")
                                     .arg(withSample ? "sample" : "no-sample", theme);
            EXPECT_TRUE(dialog.grab().save(testing::artefactPath(name)));
        }
    }
    ApplicationStylist::instance()->applyNormalTheme();
}

}  // namespace
}  // namespace lumora
