#pragma once

#include <QMap>
#include <QString>

#include "app/TaskTypes.h"
#include "ui/editor/CommonSidePanel.h"

namespace lumora {

class EditableLabel;
class FileNameEditWithPopup;
class PreciseSlider;
struct FilterSettings;

// The common base of the filter-settings panels of the preview page. It
// pairs every percent slider with the label that shows and edits its value,
// keeps the controls and the task's filter settings in step in both
// directions (the subclasses supply the field mapping), and keeps the preset
// name field showing the task's preset and offering the preset folder.
class PreviewPageSidePanel : public CommonSidePanel {
    Q_OBJECT
public:
    explicit PreviewPageSidePanel(QWidget* parent = nullptr);
    ~PreviewPageSidePanel() override;

    // Joins the panel to the window once the page has set `page`: the
    // task signals and the preset name field's wiring.
    void connectToEditor() override;
    // The subclass's preset name field.
    virtual FileNameEditWithPopup* presetNameField() = 0;

    // Makes the label show the slider's value in percent (steps of 5) and
    // lets an edit of the label move the slider.
    void pairSliderWithLabel(PreciseSlider* slider, EditableLabel* label);

    // Sets field to value and raises changed when they differ; a NaN on
    // either side counts as different.
    static void updateFloatSetting(float& field, float value, bool& changed);
    // Shows the percent a settings field holds: the slider at its step, the
    // label the value itself, as the settings hold it (a loaded 37 % sits at
    // 35 on the slider, and a level of +200 % at its end).
    void showSetting(PreciseSlider* slider, int percent);
    static void updateBoolSetting(uint8_t& field, uint8_t value, bool& changed);

    QMap<PreciseSlider*, EditableLabel*> sliderToLabel;
    QMap<EditableLabel*, PreciseSlider*> labelToSlider;
    // Set while the controls are written from the settings, so that their
    // change signals do not write back.
    bool updatingControls = false;

public slots:
    void onSliderValueChanged(int value);
    void onLabelValueEdited(int value);
    void onPresetEditBeforeShowMenu(QString& folder);
    void onStylistStyleChanged();
    void onTaskChanged(PXTask* oldTask, PXTask* newTask) override;
    void onAfterTaskChanged() override;
    // Subclasses write their controls first, then call this for the name.
    virtual void onPresetChanged(PXTask* task, Bool dataChanged, Bool nameChanged,
                                 Bool modifiedChanged);
    virtual void updateFilterFromControls() {}

protected:
    // Connects a button's clicked(bool) to a slot of the page when the page
    // offers it (the preview page's preset and reset operations).
    void connectToPageSlot(QObject* button, const char* slotSignature);
};

// The default text of a percent label: "+" before values of 0 or more on a
// slider that reaches below 0.
QString percentText(int value, bool signedRange);

}  // namespace lumora
