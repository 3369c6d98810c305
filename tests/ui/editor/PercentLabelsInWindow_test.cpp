// The percent labels of the filter panels, driven by mouse, key and wheel
// events: a label shows the value the settings hold, whole and with its
// sign; its editor shows the whole text typed; the wheel steps from the
// label's value, never from text Return would refuse; a popup leaves the
// edit open. And every label and value field of the window shows its whole
// text at the window's minimum size in both themes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <memory>
#include <string>

#include "engine/FilterSettings.h"
#include "profiles/PresetFile.h"
#include "tests/ui/editor/support/FilterPanelTestSupport.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/PreviewPageAdvancedSidePanel.h"
#include "ui/editor/PreviewPageSimpleSidePanel.h"
#include "ui/viewer/EditableLabel.h"
#include "ui/viewer/PreciseSlider.h"

namespace lumora {
namespace {

using Harness = testing::PanelHarness<PreviewPageAdvancedSidePanel>;
using testing::fitsIn;

// The right edge of the Advanced panel's value labels in its form.
constexpr int kValueColumnRight = 229;

void wheel(QWidget& widget, int dy) {
    const QPointF at(widget.width() / 2, widget.height() / 2);
    QWheelEvent event(at, widget.mapToGlobal(at.toPoint()), QPoint(), QPoint(0, dy), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &event);
}

// The reasons of the focus-out events a widget gets.
struct FocusOutSpy : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusOut) {
            reasons << static_cast<QFocusEvent*>(event)->reason();
        }
        return false;
    }
    QList<Qt::FocusReason> reasons;
};

void clickOpen(EditableLabel& label) {
    QTest::mouseClick(&label, Qt::LeftButton, Qt::NoModifier,
                      QPoint(label.width() / 2, label.height() / 2));
}

// Loads settings through a preset file, as Load Preset does.
void loadPreset(Harness& h, const FilterSettings& settings) {
    const QString path = h.environment.root() + "/labels.lfp";
    ASSERT_EQ(saveFilterPreset(&settings, QFile::encodeName(path).constData()), 0);
    ASSERT_EQ(h.task.loadPreset(path), 0);
    QApplication::processEvents();
}

TEST(PercentLabelsInWindow, EveryLabelShowsTheValueTheSettingsHoldWholeWithItsSign) {
    Harness h("PercentLabelsInWindow", 1);
    PreviewPageAdvancedSidePanel& p = *h.panel;
    QTest::mouseClick(p.ch1SACheckBox, Qt::LeftButton);  // enables the sharpening rows
    const std::vector<testing::PercentRow> rows = testing::advancedPercentRows(p);
    enum Way { slider, typed, loaded, loadedBetweenSteps };
    for (const Way way : {slider, typed, loaded, loadedBetweenSteps}) {
        for (const testing::PercentRow& r : rows) {
            SCOPED_TRACE(r.label->objectName().toStdString() + " way " + std::to_string(way));
            // The top of the range, and a value between the steps.
            const int percent = way == loadedBetweenSteps ? r.minimum + 37 : r.maximum;
            if (way == slider) {
                QTest::keyClick(r.slider, Qt::Key_End);
            } else if (way == typed) {
                testing::typeIntoLabel(*r.label, QString::number(percent), Qt::Key_Return);
            } else {
                FilterSettings s = *h.task.filterSettings;
                r.field(s) = testing::percentField(percent, r.offset);
                loadPreset(h, s);
            }
            const QString expected = r.label->formatValue(percent);
            EXPECT_EQ(r.label->text(), expected);
            EXPECT_TRUE(fitsIn(*r.label, expected)) << r.label->width();
            EXPECT_LT(r.slider->geometry().right(), r.label->geometry().left()) << "no overlap";
            // The column of values keeps its right edge, where the form put it.
            EXPECT_EQ(r.label->geometry().right(), kValueColumnRight);
            EXPECT_FLOAT_EQ(r.field(*h.task.filterSettings),
                            testing::percentField(percent, r.offset));
        }
        p.grab().save(testing::artefactPath(QString("percent-labels-way-%1.png").arg(way)));
    }
}

TEST(PercentLabelsInWindow, TheEditorShowsTheWholeTextTyped) {
    Harness h("PercentLabelsInWindow", 1);
    int shot = 0;
    for (EditableLabel* label : {h.panel->highPercentNLLabel, h.panel->ch3PercentNRALabel}) {
        for (const char* text : {"3648", "-100.00%", "+150%", "12345678"}) {
            SCOPED_TRACE(label->objectName().toStdString() + " " + text);
            clickOpen(*label);
            QLineEdit& editor = *label->editor();
            QTest::keyClicks(&editor, text);
            EXPECT_EQ(editor.text(), text);
            // Nothing scrolled out at the left: the first character is
            // where the edit's left edge is, or right of it.
            EXPECT_EQ(editor.cursorPositionAt(QPoint(3, editor.height() / 2)), 0) << editor.width();
            // and the whole edit shows, cut by no narrower parent.
            EXPECT_EQ(editor.visibleRegion().boundingRect(), editor.rect());
            EXPECT_EQ(editor.cursorPositionAt(QPoint(editor.width() - 3, editor.height() / 2)),
                      editor.text().size());
            if (shot < 2) {
                h.panel->grab().save(
                    testing::artefactPath(QString("label-editor-whole-text-%1.png").arg(shot++)));
            }
            QTest::keyClick(&editor, Qt::Key_Escape);
            EXPECT_FALSE(label->isEditing());
        }
    }
}

TEST(PercentLabelsInWindow, AHiddenLabelTakesItsEditorWithIt) {
    Harness h("PercentLabelsInWindow", 1);
    EditableLabel& label = *h.panel->lowPercentNLLabel;
    const QString before = label.text();
    clickOpen(label);
    QTest::keyClicks(label.editor(), "40");
    label.hide();  // as when the panel gives way to the other one
    EXPECT_FALSE(label.isEditing());
    EXPECT_FALSE(label.editor()->isVisible());
    label.show();
    EXPECT_EQ(label.text(), before);
}

TEST(PercentLabelsInWindow, TheWheelStepsFromTheLabelsValueNotFromRefusedText) {
    Harness h("PercentLabelsInWindow", 1);
    EditableLabel& label = *h.panel->highPercentNRALabel;
    testing::typeIntoLabel(label, "60", Qt::Key_Return);
    ASSERT_EQ(label.text(), "60%");
    const struct {
        const char* typed;
        int delta;
        const char* stepped;
        const char* shown;
        float field;
    } cases[] = {
        {"7.5", 120, "65", "65%", 0.65f},
        {"7.5", -120, "60", "60%", 0.6f},
        {"x", 120, "65", "65%", 0.65f},
        {"35", 120, "40", "40%", 0.4f},  // a typed value is where it steps from
        {"+", 120, "+5", "5%", 0.05f},   // a lone sign stands for 0
        {"100", 0, "100", "100%", 1.0f},
        {"7.5", 120, "100", "100%", 1.0f},  // at the top: the label's value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        clickOpen(label);
        QTest::keyClicks(label.editor(), c.typed);
        if (c.delta != 0) wheel(*label.editor(), c.delta);
        EXPECT_EQ(label.editor()->text(), c.stepped);
        QTest::keyClick(label.editor(), Qt::Key_Return);
        EXPECT_EQ(label.text(), c.shown);
        EXPECT_EQ(h.task.filterSettings->reductionAmounts[0], c.field);
    }
}

TEST(PercentLabelsInWindow, TheEditorsOwnContextMenuLeavesTheEditOpen) {
    Harness h("PercentLabelsInWindow", 1);
    EditableLabel& label = *h.panel->midPercentNRALabel;
    clickOpen(label);
    QLineEdit& editor = *label.editor();
    QTest::keyClicks(&editor, "40");
    FocusOutSpy focusOuts;
    editor.installEventFilter(&focusOuts);
    const QPoint at(editor.width() / 2, editor.height() / 2);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, editor.mapToGlobal(at));
    QApplication::sendEvent(&editor, &menu);
    QApplication::processEvents();
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(qobject_cast<QMenu*>(popup), nullptr) << "the edit's own menu is up";
    EXPECT_TRUE(focusOuts.reasons.contains(Qt::PopupFocusReason)) << "the menu took the focus";
    EXPECT_TRUE(label.isEditing());
    EXPECT_TRUE(editor.isVisible());
    popup->grab().save(testing::artefactPath("label-editor-context-menu.png"));
    popup->close();
    QApplication::processEvents();
    EXPECT_TRUE(label.isEditing());
    EXPECT_EQ(editor.text(), "40");
    editor.setFocus();
    QTest::keyClick(&editor, Qt::Key_Return);
    EXPECT_EQ(label.text(), "40%");
    EXPECT_EQ(h.task.filterSettings->reductionAmounts[1], 0.4f);
}

// Every label and value field of both tabs, in both panel modes, at the
// window's minimum size and in both themes: its text, and for a percent
// label every text of its range, fits its width; so does every label while
// any slider stands at either end of its range.
TEST(PercentLabelsInWindow, EveryLabelAndValueFieldFitsItsTextAtTheMinimumSize) {
    testing::EditorEnvironment environment("PercentLabelsInWindow");
    PXTask task;
    testing::giveTaskFrame(task, 320, 240);
    testing::markProfileBuilt(task);
    auto form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
    form->show();
    form->resize(form->minimumSize());
    int checked = 0;
    testing::inEveryTheme([&](bool reduced) {
        for (const int mode : {0, 1}) {
            form->setEditorMode(mode);
            for (int tab = 0; tab < form->modeTabs->count(); ++tab) {
                QTabBar* bar = form->modeTabs->tabBar();
                QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(tab).center());
                QApplication::processEvents();
                const QString where =
                    QString("theme %1 mode %2 tab %3").arg(reduced).arg(mode).arg(tab);
                form->grab().save(testing::artefactPath(
                    QString("minimum-size-%1-%2-%3.png").arg(reduced).arg(mode).arg(tab)));
                for (QLabel* label : form->modeTabs->currentWidget()->findChildren<QLabel*>()) {
                    if (!label->isVisible() || label->wordWrap() || label->text().isEmpty() ||
                        label->text().contains('<')) {
                        continue;
                    }
                    QStringList texts{label->text()};
                    if (auto* percent = qobject_cast<EditableLabel*>(label)) {
                        for (int v = percent->minimum(); v <= percent->maximum(); ++v) {
                            texts << percent->formatValue(v);
                        }
                    }
                    for (const QString& text : texts) {
                        ++checked;
                        EXPECT_TRUE(fitsIn(*label, text))
                            << where.toStdString() << " " << label->objectName().toStdString()
                            << " \"" << text.toStdString() << "\" in " << label->width();
                    }
                }
                // Every label with a range shows the ends of that range whole.
                checked += testing::expectLabelsFitAtEverySlidersEnds(
                    *form->modeTabs->currentWidget(), where.toStdString());
                for (QLineEdit* field :
                     form->modeTabs->currentWidget()->findChildren<QLineEdit*>()) {
                    if (!field->isVisible() || field->text().isEmpty()) continue;
                    ++checked;
                    EXPECT_EQ(field->cursorPositionAt(QPoint(3, field->height() / 2)), 0)
                        << where.toStdString() << " " << field->objectName().toStdString() << " \""
                        << field->text().toStdString() << "\" in " << field->width();
                }
            }
        }
    });
    EXPECT_GT(checked, 500);
}

}  // namespace
}  // namespace lumora
