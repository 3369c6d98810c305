// Every text the configuration window and the profile viewer show is whole
// in both themes, in windows made in either theme and in windows that see
// the other theme switched on: generated from the widgets themselves (every
// label, button, group title, tab, combo entry, read-only field and spin
// box), on both tabs in both editor modes, at the window's minimum size and
// at a wide one, with the built-in translation the window is made with.

#include "tests/ui/editor/support/WholeTexts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QTabBar>
#include <QTest>
#include <memory>
#include <string>

#include "app/PXTask.h"
#include "engine/FilterEngine.h"
#include "engine/NoiseProfile.h"
#include "engine/image/Image.h"
#include "profiles/ProfileBuilding.h"
#include "tests/app/task/TaskTestSupport.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/PreviewPageAdvancedSidePanel.h"
#include "ui/editor/ProfileViewerDialog.h"

namespace lumora {
namespace {

std::string themeName(bool reduced) {
    return reduced ? "reduced" : "normal";
}

void clickTab(FiltrationTaskEditorForm& form, int tab) {
    QTabBar* bar = form.modeTabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(tab).center());
    QApplication::processEvents();
}

TEST(WholeTexts, EveryTextOfBothTabsInBothModesAtEverySize) {
    testing::EditorEnvironment environment("WholeTexts");
    int checked = 0;
    testing::inEveryThemeMadeAndSwitched(
        [&](bool reduced, const std::function<void()>& switchTheme) {
            PXTask task;
            testing::giveTaskFrame(task, 320, 240);
            testing::markProfileBuilt(task);
            auto form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
            form->show();
            QApplication::processEvents();
            for (const bool switched : {false, true}) {
                if (switched) switchTheme();
                const bool shownReduced = reduced != switched;
                for (const bool smallest : {true, false}) {
                    form->resize(smallest ? form->minimumSize() : QSize(1400, 900));
                    for (const int mode : {0, 1}) {
                        form->setEditorMode(mode);
                        for (int tab = 0; tab < form->modeTabs->count(); ++tab) {
                            clickTab(*form, tab);
                            const std::string where =
                                "made " + themeName(reduced) + ", shown " +
                                themeName(shownReduced) + ", " + std::to_string(form->width()) +
                                "x" + std::to_string(form->height()) + ", mode " +
                                std::to_string(mode) + ", tab " + std::to_string(tab);
                            checked += testing::expectTextsWhole(*form, where);
                            if (smallest) {
                                form->grab().save(testing::artefactPath(
                                    QString("whole-texts-made-%1-shown-%2-mode-%3-tab-%4.png")
                                        .arg(QString::fromStdString(themeName(reduced)),
                                             QString::fromStdString(themeName(shownReduced)))
                                        .arg(mode)
                                        .arg(tab)));
                            }
                        }
                    }
                }
            }
        });
    EXPECT_GT(checked, 800);
}

// The slip the fault came from: a check box set a point smaller to fit its
// place keeps that font when its panel moves into the window under the
// reduced-brightness sheet, and when the theme changes afterwards.
TEST(WholeTexts, AFontGivenAfterPolishOutlivesANewParentAndANewTheme) {
    testing::EditorEnvironment environment("WholeTexts");
    testing::inEveryThemeMadeAndSwitched(
        [&](bool reduced, const std::function<void()>& switchTheme) {
            QWidget window;
            auto* panel = new QWidget;
            auto* box = new QCheckBox("Very low freq", panel);
            box->sizeHint();  // polishes it
            QFont smaller = box->font();
            smaller.setPointSizeF(smaller.pointSizeF() - 1);
            box->setFont(smaller);
            panel->setParent(&window);
            window.show();
            QApplication::processEvents();
            EXPECT_EQ(box->font(), smaller) << themeName(reduced) << " after the new parent";
            switchTheme();
            EXPECT_EQ(box->font(), smaller) << themeName(reduced) << " after the theme changed";
            switchTheme();  // and back
            EXPECT_EQ(box->font(), smaller) << themeName(reduced) << " after it changed back";
        });
}

// The viewer is modal: the theme cannot change while it is open.
TEST(WholeTexts, EveryTextOfTheProfileViewer) {
    testing::EditorEnvironment environment("WholeTexts");
    PXTask task;
    Image area;
    testing::fillNoisyFrame(area, 200, 150, 110.0f, 6.0f, 7);
    ASSERT_TRUE(buildNoiseProfile(*task.engine, area, true));
    int checked = 0;
    testing::inEveryThemeMadeAndSwitched([&](bool reduced, const std::function<void()>&) {
        for (const bool withSample : {true, false}) {
            if (!withSample) task.profile->releaseNoiseSample();
            ProfileViewerDialog dialog(nullptr, &task);
            dialog.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            QApplication::processEvents();
            const std::string where =
                themeName(reduced) + (withSample ? ", with sample" : ", without sample");
            checked += testing::expectTextsWhole(dialog, where);
            dialog.grab().save(
                testing::artefactPath(QString("whole-texts-profile-viewer-%1-%2.png")
                                          .arg(QString::fromStdString(themeName(reduced)),
                                               withSample ? "sample" : "no-sample")));
        }
    });
    EXPECT_GT(checked, 30);
}

}  // namespace
}  // namespace lumora
