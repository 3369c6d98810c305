#pragma once

#include <QString>

#include "app/TaskTypes.h"
#include "ui/editor/CommonSidePanel.h"
#include "ui_profilePageSimpleSidePanel.h"

class QMouseEvent;

namespace lumora {

// The profile page's side panel in Standard mode, and the base of the
// Advanced-mode panel: the profile's file name with the profile folder's
// popup menu, buttons to open, save and inspect profiles, the device name and
// mode texts stored in the profile, and its quality. Edits of the device
// texts go to the current task.
class ProfilePageSimpleSidePanel : public CommonSidePanel, public Ui::profilePageSimpleSidePanel {
    Q_OBJECT
public:
    explicit ProfilePageSimpleSidePanel(QWidget* parent = nullptr);

    // Also connects the buttons and the name field to the page's profile
    // commands.
    void connectToEditor() override;

    // Set while the panel writes the device fields itself or hands an edit
    // of them to the task.
    bool updatingDeviceFields = false;

public slots:
    void onDeviceModeTextChanged();
    void onDeviceNameTextEdited();
    void onProfileEditBeforeShowMenu(QString& rootFolder);
    void onDeviceNameAndModeCaptionLabelDblClicked(QMouseEvent* event);
    void onStylistStyleChanged();
    void onTaskChanged(PXTask* oldTask, PXTask* newTask) override;
    void onAfterTaskChanged() override;
    void updateControlsState() override;
    virtual void onSrcImageChanged();
    virtual void onProfileChanged(PXTask* task, Bool dataChanged, Bool nameChanged,
                                  Bool loadedFromFile, Bool changedFlagChanged,
                                  Bool deviceNameModeChanged);

protected:
    bool profileBuilt() const;
    // A build, fine-tune or automatic profile is running: its result will
    // replace the profile, so the panel takes no edits meanwhile.
    bool profileLocked() const;
};

}  // namespace lumora
