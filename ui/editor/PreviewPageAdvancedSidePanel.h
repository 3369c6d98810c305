#pragma once

#include "ui/editor/PreviewPageSidePanel.h"
#include "ui_previewPageAdvancedSidePanel.h"

namespace lumora {

// The preview page's side panel in the Advanced editor mode: every
// user-editable filter setting, with the preset row above.
class PreviewPageAdvancedSidePanel : public PreviewPageSidePanel,
                                     public Ui::previewPageAdvancedSidePanel {
    Q_OBJECT
public:
    explicit PreviewPageAdvancedSidePanel(QWidget* parent = nullptr);

    void connectToEditor() override;
    FileNameEditWithPopup* presetNameField() override { return presetNameEdit; }

    // The filter group's height as the form sets it, remembered on first use.
    int filterGroupBaseHeight = 0;

public slots:
    void updateSharpeningControlsState();
    void onStylistStyleChanged();
    void updateControlsState() override;
    void onPresetChanged(PXTask* task, Bool dataChanged, Bool nameChanged,
                         Bool modifiedChanged) override;
    void updateFilterFromControls() override;

private:
    void setSliderRanges();
};

}  // namespace lumora
