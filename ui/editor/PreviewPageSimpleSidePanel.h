#pragma once

#include "ui/editor/PreviewPageSidePanel.h"
#include "ui_previewPageSimpleSidePanel.h"

namespace lumora {

// The preview page's side panel in the Standard editor mode: the noise
// reduction of luminance, of both chrominance channels together, and one
// sharpening amount. Every other setting must then hold the default of the
// profile's colour model; the panel asks before entering or keeping
// Standard mode with settings that do not fit, and simplifies them.
class PreviewPageSimpleSidePanel : public PreviewPageSidePanel,
                                   public Ui::previewPageSimpleSidePanel {
    Q_OBJECT
public:
    explicit PreviewPageSimpleSidePanel(QWidget* parent = nullptr);

    void connectToEditor() override;
    FileNameEditWithPopup* presetNameField() override { return presetNameEdit; }

    // True when the task's settings may be shown in Standard mode. When they
    // do not fit and ask is set, the user is asked (loading chooses the
    // question for a loaded preset); answered tells whether the user chose
    // Standard mode.
    bool checkStandardCompatibility(bool ask, bool loading, bool& answered);
    // Makes the task's settings fit Standard mode, as a user change.
    void simplifyToStandard();

public slots:
    void onBeforeChangeEditorMode(int mode, Bool& allowed);
    void onEditorModeChanged();
    void updateControlsState() override;
    void onPresetChanged(PXTask* task, Bool dataChanged, Bool nameChanged,
                         Bool modifiedChanged) override;
    void updateFilterFromControls() override;

private:
    int colourModel() const;
    bool askToUseStandardMode(bool loading);
};

}  // namespace lumora
