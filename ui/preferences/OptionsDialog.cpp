#include "ui/preferences/OptionsDialog.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QSettings>
#include <QToolButton>

#include "app/ApplicationPaths.h"
#include "app/HelpAndLinks.h"
#include "app/LumoraOptions.h"
#include "app/MessageBoxes.h"
#include "app/SettingsStores.h"
#include "app/WindowGeometry.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/FolderCheck.h"
#include "ui/preferences/LMBenchmark.h"
#include "ui_optionsDialog.h"

namespace lumora {

namespace {

// Help topics of the pages, in tab order.
constexpr int kGeneralTopic = 1310;
constexpr int kProfilingTopic = 1330;
constexpr int kPerformanceTopic = 1370;
constexpr int kFoldersTopic = 1360;

bool fitsWindowToFrame(const BaseOptions& options) {
    const auto* own = dynamic_cast<const LumoraOptions*>(&options);
    return own != nullptr && own->fitWindowToFrame != 0;
}

}  // namespace

OptionsDialog::OptionsDialog(QWidget* parent)
    : BaseOptionsDialog(parent), form_(std::make_unique<Ui_OptionsDialog>()) {
    form_->setupUi(this);
    const int colorModel = lumoraOptions != nullptr ? lumoraOptions->defaultColorModel : 1;
    benchmark = new LMBenchmark(colorModel, uint64_t(cpuCount()));
    buildPerformancePage(form_->performanceTab, form_->performanceTabLayout);

    setFixedSize(size().expandedTo(minimumSizeHint()));
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) |
                   Qt::MSWindowsFixedSizeDialogHint);
    keepOnScreen(this);

    connect(form_->buttonBox, &QDialogButtonBox::accepted, this, &OptionsDialog::okButtonClick);
    connect(form_->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* zoomGroup = new QButtonGroup(form_->generalTab);
    zoomGroup->addButton(form_->dontChangeZoomSizeRB);
    zoomGroup->addButton(form_->autoZoomToFitRB);
    zoomGroup->addButton(form_->fitWindowToFrameRB);
    auto* themeGroup = new QButtonGroup(form_->generalTab);
    themeGroup->addButton(form_->normalBrightnessRB);
    themeGroup->addButton(form_->reducedBrightnessRB);

    form_->profileEdit->browseCaption = tr("Select folder with device noise profiles");
    form_->profileEdit->browseButton()->setToolTip(tr("Select profile folder"));
    form_->presetEdit->browseCaption = tr("Select folder with filter presets");
    form_->presetEdit->browseButton()->setToolTip(tr("Select preset folder"));

    connect(form_->resetProfileDirButton, &QToolButton::clicked, this,
            &OptionsDialog::resetProfileDirButtonClick);
    connect(form_->resetPresetDirButton, &QToolButton::clicked, this,
            &OptionsDialog::resetPresetDirButtonClick);
}

OptionsDialog::~OptionsDialog() = default;

void OptionsDialog::showEvent(QShowEvent* event) {
    // What another window chose since this one read the options shows here,
    // and stays unless the user changes it.
    if (refreshLiveOptions()) readOtherChoices_ = true;
    if (lumoraOptions != nullptr) loadOptions(*lumoraOptions);
    form_->optionsPageControl->setCurrentWidget(form_->generalTab);
    cpuGroup->setVisible(cpuCount() > 1);
    setControlsActive();
    BaseOptionsDialog::showEvent(event);
}

void OptionsDialog::loadOptions(const BaseOptions& options) {
    BaseOptionsDialog::loadOptions(options);
    form_->showHintsChBx->setChecked(options.showToolHints != 0);
    form_->normalBrightnessRB->setChecked(options.colorTheme == 0);
    form_->reducedBrightnessRB->setChecked(options.colorTheme == 1);
    form_->profileEdit->setDir(options.profileDir);
    form_->presetEdit->setDir(options.presetDir);
    form_->dontChangeZoomSizeRB->setChecked(options.autoZoomToFit == 0 &&
                                            !fitsWindowToFrame(options));
    form_->autoZoomToFitRB->setChecked(options.autoZoomToFit != 0);
    form_->fitWindowToFrameRB->setChecked(fitsWindowToFrame(options));
    form_->putImage2ProfileChBx->setChecked(options.storeNModelImage != 0);
    form_->showWarningsChBx->setChecked(options.showProfilingWarnings != 0);
}

void OptionsDialog::saveOptions(BaseOptions& options) {
    BaseOptionsDialog::saveOptions(options);
    options.showToolHints = form_->showHintsChBx->isChecked() ? 1 : 0;
    options.colorTheme = form_->reducedBrightnessRB->isChecked() ? 1 : 0;
    options.profileDir = form_->profileEdit->dir();
    options.presetDir = form_->presetEdit->dir();
    options.autoZoomToFit = form_->autoZoomToFitRB->isChecked() ? 1 : 0;
    if (auto* own = dynamic_cast<LumoraOptions*>(&options))
        own->fitWindowToFrame = form_->fitWindowToFrameRB->isChecked() ? 1 : 0;
    options.storeNModelImage = form_->putImage2ProfileChBx->isChecked() ? 1 : 0;
    options.showProfilingWarnings = form_->showWarningsChBx->isChecked() ? 1 : 0;
}

void OptionsDialog::okButtonClick() {
    const QString message = checkFolders({form_->profileEdit, form_->presetEdit});
    if (!message.isEmpty()) {
        form_->optionsPageControl->setCurrentWidget(form_->foldersTab);
        showInformation(message, this);
        return;
    }
    // A running benchmark puts the settings it found back when it ends; it
    // must end before the new settings go live.
    if (runner != nullptr) runner->stop(true);
    if (lumoraOptions != nullptr) {
        saveOptions(*lumoraOptions);
        lumoraOptions->apply();
        if (userSettings != nullptr)
            lumoraOptions->commitChanges(*userSettings, tr("The preferences"));
    }
    accept();
}

void OptionsDialog::resetProfileDirButtonClick() {
    if (applicationPaths != nullptr)
        form_->profileEdit->setDir(applicationPaths->defaultProfileDir);
}

void OptionsDialog::resetPresetDirButtonClick() {
    if (applicationPaths != nullptr) form_->presetEdit->setDir(applicationPaths->defaultPresetDir);
}

void OptionsDialog::setControlsActive() {
    BaseOptionsDialog::setControlsActive();
}

void OptionsDialog::onHelpShortcutActivated() {
    QWidget* page = form_->optionsPageControl->currentWidget();
    int topic = kGeneralTopic;
    if (page == form_->profilingTab) topic = kProfilingTopic;
    if (page == form_->performanceTab) topic = kPerformanceTopic;
    if (page == form_->foldersTab) topic = kFoldersTopic;
    openHelpFile(topic);
}

}  // namespace lumora
