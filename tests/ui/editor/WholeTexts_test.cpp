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
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QTest>
#include <QtMath>
#include <algorithm>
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
#include "ui/editor/PreviewPageSidePanel.h"
#include "ui/editor/ProfileViewerDialog.h"
#include "ui/viewer/EditableLabel.h"
#include "ui/viewer/PreciseSlider.h"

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

// The font's resolution, in the names of screenshots: the large-font run
// (QT_FONT_DPI=144) keeps its own.
QString fontDpiTag() {
    return QString("%1dpi").arg(qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch()));
}

// The large-font run's entry names its resolution on the command line
// (--font-dpi=N) and asks Qt for it in QT_FONT_DPI, which Qt reads once per
// process: it must have taken, or the run checks the usual font again.
void expectTheFontDpiAskedFor() {
    const std::string flag = "--font-dpi=";
    for (const std::string& argument : ::testing::internal::GetArgvs()) {
        if (argument.rfind(flag, 0) != 0) continue;
        EXPECT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInch(),
                  std::stod(argument.substr(flag.size())))
            << "QT_FONT_DPI=" << qgetenv("QT_FONT_DPI").toStdString();
    }
}

// Each filter panel's percent label shown under top, with its slider.
std::vector<std::pair<PreciseSlider*, EditableLabel*>> shownPercentLabels(QWidget& top) {
    std::vector<std::pair<PreciseSlider*, EditableLabel*>> pairs;
    for (auto* panel : top.findChildren<PreviewPageSidePanel*>()) {
        if (!panel->isVisible()) continue;
        // The labels' texts are what is checked: the task's settings stay.
        panel->updatingControls = true;
        for (auto pair = panel->labelToSlider.cbegin(); pair != panel->labelToSlider.cend();
             ++pair) {
            if (pair.key()->isVisible()) pairs.emplace_back(pair.value(), pair.key());
        }
    }
    return pairs;
}

std::string rectText(const QRectF& r) {
    return QString("%1,%2 %3x%4")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .toStdString();
}

// The filter panel a label lies in.
const QWidget* labelToPanel(const QWidget& label) {
    const QWidget* w = &label;
    while (w != nullptr && qobject_cast<const PreviewPageSidePanel*>(w) == nullptr) {
        w = w->parentWidget();
    }
    return w;
}

// Where a one-line label paints the ink of its text, in its own
// coordinates: QLabel draws plain text with QStyle::drawItemText, the line's
// box aligned in the contents rect less the margin and indent.
QRectF inkRect(const QLabel& label) {
    const QFontMetricsF metrics(label.font());
    const int m = label.margin();
    QRect room = label.contentsRect().adjusted(m, m, -m, -m);
    const int indent = std::max(label.indent(), 0);
    const Qt::Alignment align = QStyle::visualAlignment(label.layoutDirection(), label.alignment());
    if (align & Qt::AlignLeft) room.setLeft(room.left() + indent);
    if (align & Qt::AlignRight) room.setRight(room.right() - indent);
    const QSize line(qCeil(metrics.horizontalAdvance(label.text())), qCeil(metrics.height()));
    const QRect box = QStyle::alignedRect(label.layoutDirection(), label.alignment(), line, room);
    return metrics.tightBoundingRect(label.text())
        .translated(box.left(), box.top() + metrics.ascent());
}

// What hides part of the text's ink of label: the label's own edges, any
// ancestor's edges up to stop (the panel; scrolling it is the user's), and
// any shown widget painted over it (a later sibling of the label or of an
// ancestor). Empty when the text is drawn whole.
std::string whatCutsText(const QLabel& label, const QWidget* stop) {
    QRectF ink = inkRect(label);
    if (!QRectF(label.rect()).contains(ink)) return "its own edges";
    const QWidget* w = &label;
    while (w != stop && w->parentWidget() != nullptr) {
        const QWidget* parent = w->parentWidget();
        ink.translate(w->pos());
        if (!QRectF(parent->rect()).contains(ink)) {
            return "the edges of " + parent->objectName().toStdString();
        }
        const QObjectList& siblings = parent->children();
        for (int i = siblings.indexOf(const_cast<QWidget*>(w)) + 1; i < siblings.size(); ++i) {
            const auto* over = qobject_cast<const QWidget*>(siblings[i]);
            if (over == nullptr || !over->isVisible() || over->isWindow()) continue;
            // A label that paints no background hides only under its own text.
            const auto* text = qobject_cast<const QLabel*>(over);
            const QRectF painted = text != nullptr && !text->autoFillBackground()
                                       ? inkRect(*text).translated(text->pos())
                                       : QRectF(over->geometry());
            if (painted.intersects(ink)) {
                return over->objectName().toStdString() + " over it";
            }
        }
        w = parent;
    }
    return {};
}

// Every percent label of both filter panels shows its text whole at each
// end of its slider's range (0 %, 100 %, -100 %, +150 %, +250 %), in both
// themes, at the window's minimum size: whatever the font's size, as the
// large-font run checks at 144 dpi.
TEST(WholeTexts, EveryPercentLabelAtBothEndsOfItsRangeAtAnyFont) {
    testing::EditorEnvironment environment("WholeTexts");
    expectTheFontDpiAskedFor();
    PXTask task;
    testing::giveTaskFrame(task, 320, 240);
    testing::markProfileBuilt(task);
    int checked = 0;
    testing::inEveryTheme([&](bool reduced) {
        auto form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
        form->show();
        for (const int mode : {0, 1}) {
            form->setEditorMode(mode);
            clickTab(*form, 1);
            form->resize(form->minimumSize());
            QApplication::processEvents();
            for (const bool top : {false, true}) {
                for (const auto& [slider, label] : shownPercentLabels(*form)) {
                    const int end = top ? slider->preciseMaximum() : slider->preciseMinimum();
                    slider->setPreciseValue(end);
                    QApplication::processEvents();
                    const std::string where = themeName(reduced) + ", mode " +
                                              std::to_string(mode) + ", " +
                                              label->objectName().toStdString();
                    ++checked;
                    EXPECT_EQ(label->text(), label->formatValue(end)) << where;
                    EXPECT_GE(label->contentsRect().width(),
                              label->fontMetrics().horizontalAdvance(label->text()))
                        << where << " \"" << label->text().toStdString() << "\"";
                    EXPECT_TRUE(testing::fitsIn(*label, label->text()))
                        << where << " \"" << label->text().toStdString() << "\" in "
                        << label->width();
                    EXPECT_LE(label->sizeHint().width(), label->width()) << where;
                    // The room every text of the window is held to: as
                    // high as a line of its font, whatever its width.
                    for (const testing::TextRoom& room : testing::shownTextRooms(*label)) {
                        EXPECT_TRUE(room.whole())
                            << where << " needs " << room.needed.width() << "x"
                            << room.needed.height() << ", has " << room.given.width() << "x"
                            << room.given.height();
                    }
                    EXPECT_LT(slider->geometry().right(), label->geometry().left()) << where;
                    EXPECT_EQ(whatCutsText(*label, labelToPanel(*label)), "")
                        << where << " \"" << label->text().toStdString() << "\" ink "
                        << rectText(inkRect(*label)) << " in " << rectText(label->rect());
                }
                form->grab().save(testing::artefactPath(
                    QString("whole-texts-percent-labels-%1-%2-mode-%3-%4.png")
                        .arg(fontDpiTag(), QString::fromStdString(themeName(reduced)))
                        .arg(mode)
                        .arg(top ? "top" : "bottom")));
            }
        }
    });
    // 3 labels in the simple panel, 15 in the advanced one.
    EXPECT_EQ(checked, 2 * 2 * (3 + 15));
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
