#pragma once

#include <memory>

#include "ui/preferences/BaseOptionsDialog.h"

class Ui_OptionsDialog;

namespace lumora {

// The "Preferences" dialog: General, Profiling, Performance and Folders
// pages over the process-wide options, read afresh from the store when it
// shows. OK checks the folders, then applies the options and stores the
// ones the user changed; Cancel stores nothing.
class OptionsDialog : public BaseOptionsDialog {
    Q_OBJECT
public:
    explicit OptionsDialog(QWidget* parent);
    ~OptionsDialog() override;

    void saveOptions(BaseOptions& options) override;
    void loadOptions(const BaseOptions& options) override;

    Ui_OptionsDialog* form() const { return form_.get(); }
    // Whether showing read in options another window had chosen.
    bool readOtherChoices() const { return readOtherChoices_; }

public slots:
    void resetProfileDirButtonClick();
    void resetPresetDirButtonClick();
    void okButtonClick();
    void setControlsActive() override;
    void onHelpShortcutActivated() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui_OptionsDialog> form_;
    bool readOtherChoices_ = false;
};

}  // namespace lumora
