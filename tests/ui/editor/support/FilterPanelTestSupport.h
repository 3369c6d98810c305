#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "app/PXTask.h"
#include "tests/app/support/ModalLoopWatch.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/CommonSidePanel.h"
#include "ui/editor/FiltrationTaskEditorForm.h"

class QWidget;

namespace lumora {
class EditableLabel;
class PreciseSlider;
class PreviewPageAdvancedSidePanel;
class PreviewPageSidePanel;
}  // namespace lumora

namespace lumora::testing {

// An editor window on a task with a frame and a built profile, and a
// filter-settings panel joined to its preview page as the page's set-up
// joins it. The panel is its own top-level window, so that it can be shown
// and grabbed without the page's frame.
template <class Panel>
struct PanelHarness {
    explicit PanelHarness(const char* suite, int editorMode = 1) : environment(suite) {
        giveTaskFrame(task, 320, 240);
        markProfileBuilt(task);
        form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
        form->setEditorMode(editorMode);
        // The page's own panels give way to the one under test, so that
        // each question and each write happens once.
        CommonEditorPage* page = form->pages[FiltrationTaskEditorForm::previewPageIndex];
        for (CommonSidePanel** own : {&page->standardPanel, &page->advancedPanel}) {
            delete *own;
            *own = nullptr;
        }
        panel = std::make_unique<Panel>();
        panel->page = page;
        panel->connectToEditor();
        // The window hands its task to the panels once they are connected.
        form->setTask(&task);
        panel->show();
    }
    ~PanelHarness() {
        panel.reset();
        form.reset();
    }

    EditorEnvironment environment;
    PXTask task;
    std::unique_ptr<FiltrationTaskEditorForm> form;
    std::unique_ptr<Panel> panel;
};

// Clicks a value label open, types the text and ends with the key.
void typeIntoLabel(EditableLabel& label, const QString& text, int finishKey);
// Presses an arrow key on the slider count times (one step each).
void stepSlider(PreciseSlider& slider, int steps);
// The values of every float and byte field of the settings, for messages.
QString describeSettings(const FilterSettings& s);

// What a percent slider stores: percent / 100 (plus 1 for noise levels)
// taken in double and kept as a float.
float percentField(int percent, double offset = 0.0);

// One percent slider of a filter panel: its range and keyboard page step in
// percent, and how a position is written into the settings.
struct SliderRow {
    PreciseSlider* slider;
    EditableLabel* label;
    int minimum;
    int maximum;
    int page;
    std::function<void(FilterSettings&, int percent)> write;
};

// Every percent row of the Advanced panel: its slider, label, range and
// keyboard page step in percent, the offset of its field (a noise level of
// 0 % is the factor 1) and the field it edits.
struct PercentRow {
    PreciseSlider* slider;
    EditableLabel* label;
    int minimum, maximum, page;
    double offset;
    float& (*field)(FilterSettings&);
};
std::vector<PercentRow> advancedPercentRows(PreviewPageAdvancedSidePanel& p);

// Drives the slider with End, Home, Page Up and Right as a user does and
// checks after each key its position, its label and that the task's
// settings are those from before the keys with only the row's fields written.
void expectSliderRow(const SliderRow& row, const PXTask& task);

// Answers the message boxes that open while it lives, each once its own
// event loop runs (ModalLoopWatch.h): each one's text is
// recorded, the box is grabbed into the artefact file named next (when
// given) and the button whose text (without blanks and '&') equals the next
// answer is clicked; with no answer left the box's first button is.
class MessageBoxAnswerer {
public:
    explicit MessageBoxAnswerer(QStringList answers, QStringList screenshotNames = {});

    QStringList texts;
    QStringList titles;

private:
    void poll();

    ModalLoopWatch watch_;
    QTimer timer_;
    QStringList answers_;
    QStringList screenshots_;
};

}  // namespace lumora::testing
