#pragma once

#include <memory>

#include "ui/preferences/BaseOptionsDialog.h"

class Ui_OptionsDialog;

namespace lumora {

// The "Preferences" dialog: General, Profiling, Performance and Folders
// pages over the process-wide options. OK checks the folders, then stores
// and applies the options; Cancel stores nothing.
class OptionsDialog : public BaseOptionsDialog {
    Q_OBJECT
public:
    explicit OptionsDialog(QWidget* parent);
    ~OptionsDialog() override;

    void saveOptions(BaseOptions& options) override;
    void loadOptions(const BaseOptions& options) override;

    Ui_OptionsDialog* form() const { return form_.get(); }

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
};

}  // namespace lumora
