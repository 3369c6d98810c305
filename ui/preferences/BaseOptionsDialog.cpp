/*
 * Builds and runs the Performance page: CPU, GPU or both, the core count, a row for each GPU
 * device, and the benchmark with its search for the best settings. loadOptions copies stored
 * options into the widgets and saveOptions copies them back; a measurement takes its resources
 * from the widgets without saving them. CPU-only is stored as no enabled device, so radio buttons
 * and device boxes must agree, which setControlsActive enforces. loadOptions and the search result
 * raise handlerGuard so that the box handlers do not react halfway. buildPerformancePage has to
 * run before loading or saving.
 */
#include "ui/preferences/BaseOptionsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ApplicationPaths.h"
#include "app/BaseOptions.h"
#include "app/HelpAndLinks.h"
#include "app/TextHelpers.h"
#include "engine/foundation/ProcessorDetection.h"
#include "gpu/GPUError.h"
#include "gpu/GpuDeviceManager.h"
#include "ui/preferences/Benchmark.h"
#include "ui/preferences/BenchmarkGpu.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/DetectBestParametersDialog.h"
#include "ui/preferences/EditorInputFrame.h"
#include "ui/preferences/GpuDetectionLogDialog.h"
#include "ui/preferences/PerformancePageTexts.h"
#include "ui/viewer/LinkLabel.h"
#include "ui/viewer/PreciseSlider.h"
#include "ui/viewer/WidgetHelpers.h"

namespace lumora {

namespace {

constexpr int kProgressIntervalMs = 100;
constexpr int kSliderWidth = 250;
constexpr int kPercentLabelWidth = 35;
constexpr uint64_t kBytesPerMb = 1048576;

QString memoryPercentText(int percent) {
    return QString::number(percent) + QLatin1Char('%');
}

// A memory share's label holds the widest text of its slider's range, the
// ends included, however wide the font draws it.
void fitToSliderRange(QLabel* label, const PreciseSlider* slider) {
    int needed = 0;
    for (int percent : {slider->preciseMinimum(), slider->preciseMaximum()}) {
        needed = std::max(needed, labelWidthFor(label, memoryPercentText(percent)));
    }
    // The fixed width keeps the caption beside it from moving as the text goes from 5% to 100%; 35
    // pixels is the least it gets.
    label->setFixedWidth(std::max(kPercentLabelWidth, needed));
}

void fixWidthToContent(QPushButton* button) {
    button->setFixedWidth(buttonContentWidth(button) + 8);
}

QString deviceText(int device) {
    const QString name = QString::fromStdString(gpuDeviceDisplayName(device));
    QString amount = QStringLiteral("?");
    if (gpuDeviceManager != nullptr) {
        try {
            // Whole megabytes, rounded down: 8589934592 bytes show as 8192.
            amount = QString::number(gpuDeviceManager->getAvailableMemory(device) / kBytesPerMb);
        } catch (const GPUError&) {
            // The row stays; only the amount is unknown.
        }
    }
    return name + QStringLiteral(" with ") + amount + QStringLiteral(" Mb available");
}

}  // namespace

// The page is not built here: a derived class calls the protected buildPerformancePage, and until
// then the widget pointers and the runner stay null.
BaseOptionsDialog::BaseOptionsDialog(QWidget* parent) : QDialog(dialogParent(parent, false)) {
    takeBenchmarkFrameDefaults();
    progressTimer.setInterval(kProgressIntervalMs);
    connect(&progressTimer, &QTimer::timeout, this, &BaseOptionsDialog::onProgressTimerTimeout);
    if (helpFilePresent != 0) {
        helpShortcut = new QShortcut(QKeySequence(QStringLiteral("F1")), this);
        helpShortcut->setContext(Qt::WindowShortcut);
        connect(helpShortcut, &QShortcut::activated, this,
                &BaseOptionsDialog::onHelpShortcutActivated);
    }
}

BaseOptionsDialog::~BaseOptionsDialog() {
    delete runner;
    runner = nullptr;
    delete benchmark;
    benchmark = nullptr;
}

int BaseOptionsDialog::cpuCount() {
    // Without application paths the answer is 1, which hides the CPU group and makes saveOptions
    // leave the thread count alone.
    return applicationPaths != nullptr ? std::clamp(applicationPaths->processorCount, 1, 32) : 1;
}

// Bounds the walks over the per-device arrays, which hold kMaxDevices entries. The live count must
// not grow once the rows are built, since loops such as the one in loadOptions use the row widgets
// without a null check.
int BaseOptionsDialog::deviceCount() const {
    return std::min<int>(livePerformanceSettings.deviceCount, kMaxDevices);
}

void BaseOptionsDialog::buildPerformancePage(QWidget* page, QVBoxLayout* layout) {
    // benchmark must be set before this point: the runner is made with it, and a null one hides
    // the Optimize button further down.
    runner = new BenchmarkRunner(this, benchmark);

    cpuOnlyRadio = new QRadioButton(QStringLiteral("Use CPU only"), page);
    gpuOnlyRadio = new QRadioButton(QStringLiteral("Use GPU only"), page);
    cpuAndGpuRadio = new QRadioButton(QStringLiteral("Use CPU and GPU"), page);

    cpuGroup = new QGroupBox(QStringLiteral("CPU"), page);
    auto* cpuRow = new QHBoxLayout(cpuGroup);
    coresLabel = new QLabel(QStringLiteral("Number of used cores:"), cpuGroup);
    coresCombo = new QComboBox(cpuGroup);
    coresInfoLabel = new QLabel(processorText(cpuCount(), processorCoreCount), cpuGroup);
    coresInfoLabel->setFixedWidth(
        coresInfoLabel->fontMetrics().horizontalAdvance(coresInfoLabel->text()) + 4);
    // Entry n sits at index n - 1, which loadOptions, saveOptions and the benchmark code rely on.
    for (int n = 1; n <= cpuCount(); ++n) coresCombo->addItem(QString::number(n));
    cpuRow->addWidget(coresLabel);
    cpuRow->addWidget(coresCombo);
    cpuRow->addWidget(coresInfoLabel);
    cpuRow->addStretch();
    cpuGroup->setVisible(cpuCount() > 1);

    gpuGroup = new QGroupBox(QStringLiteral("GPU"), page);
    auto* gpuColumn = new QVBoxLayout(gpuGroup);
    auto* labelRow = new QHBoxLayout;
    devicesLabel = new QLabel(
        QStringLiteral("Available devices and maximum allowed GPU memory usage:"), gpuGroup);
    gpuLogLink = new LinkLabel(gpuGroup);
    gpuLogLink->setText(QStringLiteral("GPU detection log"));
    applyLinkPalette(gpuLogLink);
    setFontUnderline(gpuLogLink, true);
    labelRow->addWidget(devicesLabel);
    labelRow->addWidget(gpuLogLink);
    labelRow->addStretch();
    gpuColumn->addLayout(labelRow);
    deviceGrid = new QGridLayout;
    deviceGrid->setContentsMargins(16, 0, 0, 0);
    deviceGrid->setColumnMinimumWidth(0, 16);
    gpuColumn->addLayout(deviceGrid);

    auto* benchmarkRow = new QHBoxLayout;
    measureButton = new QPushButton(QStringLiteral("Benchmark"), page);
    fixWidthToContent(measureButton);
    measureFrame = new QFrame(page);
    measureFrame->setObjectName(QStringLiteral("measureFrame"));
    measureFrame->setFrameShape(QFrame::Panel);
    measureFrame->setFrameShadow(QFrame::Sunken);
    auto* measureRow = new QHBoxLayout(measureFrame);
    measureRow->setContentsMargins(4, 4, 4, 4);
    measureResultLabel = new QLabel(measureFrame);
    measureResultLabel->setMinimumHeight(17);
    measureProgressLabel = new QLabel(measureFrame);
    measureProgressLabel->setFixedSize(16, 16);
    measureProgressLabel->hide();
    measureRow->addWidget(measureResultLabel);
    measureRow->addStretch();
    measureRow->addWidget(measureProgressLabel);
    optimizeButton = new QPushButton(QStringLiteral("Optimize..."), page);
    fixWidthToContent(optimizeButton);
    benchmarkRow->addWidget(measureButton);
    benchmarkRow->addWidget(measureFrame, 1);
    benchmarkRow->addWidget(optimizeButton);

    if (deviceCount() > 0) {
        for (int device = 0; device < deviceCount(); ++device) buildDeviceRow(device);
        // Set after the rows exist, because setControlsActive and the radio handlers walk the
        // device widgets once it is true.
        gpuControlsShown = true;
        gpuLogLink->hide();
        // clicked, unlike toggled, is not emitted by setChecked, so these handlers answer the user
        // and not the code that sets the radio buttons.
        connect(cpuOnlyRadio, &QRadioButton::clicked, this, &BaseOptionsDialog::cpuRBClick);
        connect(gpuOnlyRadio, &QRadioButton::clicked, this, &BaseOptionsDialog::gpuHybridRBClick);
        connect(cpuAndGpuRadio, &QRadioButton::clicked, this, &BaseOptionsDialog::gpuHybridRBClick);
    } else {
        gpuControlsShown = false;
        for (QRadioButton* radio : {cpuOnlyRadio, gpuOnlyRadio, cpuAndGpuRadio}) radio->hide();
        devicesLabel->setText(QStringLiteral("No computation-capable GPU devices found."));
        connect(gpuLogLink, &LinkLabel::linkActivated, this,
                &BaseOptionsDialog::gpuLogLabelLinkActivated);
    }

    measureButton->setVisible(true);
    // A search needs something to vary: GPU settings or at least two cores.
    optimizeButton->setVisible(benchmark != nullptr && (gpuControlsShown || cpuCount() >= 2));

    if (gpuControlsShown) {
        layout->addWidget(cpuOnlyRadio);
        layout->addWidget(gpuOnlyRadio);
        layout->addWidget(cpuAndGpuRadio);
    }
    layout->addWidget(cpuGroup);
    layout->addWidget(gpuGroup);
    layout->addLayout(benchmarkRow);
    layout->addStretch();

    connect(optimizeButton, &QPushButton::clicked, this,
            &BaseOptionsDialog::detectBestCombinationButtonClick);
    connect(measureButton, &QPushButton::clicked, this, &BaseOptionsDialog::measureButtonClick);
    connect(runner, &BenchmarkRunner::measured, this, &BaseOptionsDialog::onBenchmarkMeasured);
    connect(runner, &BenchmarkRunner::stopped, this, &BaseOptionsDialog::onBenchmarkStopped);
}

void BaseOptionsDialog::buildDeviceRow(int device) {
    auto* box = new QCheckBox(deviceText(device), this);
    auto* slider = new PreciseSlider(this);
    slider->setOrientation(Qt::Horizontal);
    slider->setPreciseMaximum(100);
    slider->setPreciseMinimum(5);
    slider->setPreciseStep(5);
    slider->setPageStep(1);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(1);
    slider->setFixedWidth(kSliderWidth);
    slider->setPreciseValue(100);
    auto* percent = new QLabel(memoryPercentText(slider->preciseValue()), this);
    fitToSliderRange(percent, slider);
    percent->setAlignment(Qt::AlignRight | Qt::AlignTop);
    auto* caption = new QLabel(QStringLiteral("of available GPU memory"), this);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // Two grid rows for each device: device 1 has its box in row 2 and its slider, percentage and
    // caption in row 3. Column 0 is the indent under the box.
    const int row = 2 * device;
    deviceGrid->addWidget(box, row, 0, 1, 4);
    deviceGrid->addWidget(slider, row + 1, 1);
    deviceGrid->addWidget(percent, row + 1, 2);
    deviceGrid->addWidget(caption, row + 1, 3);
    if (device == 0) {
        // The last column takes the free width, so the rows stay left-aligned.
        deviceGrid->addWidget(new QWidget(this), 0, 4);
        deviceGrid->setColumnStretch(4, 1);
    }
    deviceCheckBoxes[device] = box;
    memorySliders[device] = slider;
    memoryPercentLabels[device] = percent;
    memoryCaptionLabels[device] = caption;
    // Connected after the start value is set, so that building a row runs no handler.
    connect(box, &QCheckBox::stateChanged, this, &BaseOptionsDialog::gpuCheckboxClick);
    connect(slider, &QSlider::valueChanged, this, &BaseOptionsDialog::gpuMemUsageSliderChange);
}

PerformanceSettings BaseOptionsDialog::collectPerformanceSettings() const {
    // Starting from the live settings keeps the fields that the page does not show.
    PerformanceSettings settings = livePerformanceSettings;
    int enabled = 0;
    for (int device = 0; device < deviceCount(); ++device) {
        if (deviceCheckBoxes[device] == nullptr) continue;
        const bool ticked = deviceCheckBoxes[device]->isChecked();
        settings.deviceEnabled[device] = ticked ? 1 : 0;
        settings.memoryPercent[device] = uint64_t(memorySliders[device]->preciseValue());
        if (ticked) ++enabled;
    }
    // Zero here is how CPU-only is stored: cpuRBClick unticks the boxes, and loadOptions reads no
    // enabled device back as CPU only.
    settings.enabledDeviceCount = uint8_t(enabled);
    settings.gpuOnly = gpuOnlyRadio != nullptr && gpuOnlyRadio->isChecked() ? 1 : 0;
    return settings;
}

void BaseOptionsDialog::loadOptions(const BaseOptions& options) {
    // A stored count beyond this machine is cut to the page's range: 64 threads with 8 processors
    // gives index 7, and 0 gives index 0.
    const int64_t threads = std::min<int64_t>(options.numThreads, cpuCount());
    coresCombo->setCurrentIndex(int(std::max<int64_t>(threads - 1, 0)));
    if (!gpuControlsShown) return;
    // Holds back gpuCheckboxClick while the boxes change one by one, so that setControlsActive
    // does not act on a half-loaded page. The enabled states are left to a later setControlsActive
    // call.
    ++handlerGuard;
    const PerformanceSettings& settings = options.performance;
    bool anyEnabled = false;
    for (int device = 0; device < deviceCount(); ++device) {
        // A device past the stored count is taken as off, as when the options were saved with
        // fewer devices.
        const bool enabled = device < settings.deviceCount && settings.deviceEnabled[device] != 0;
        deviceCheckBoxes[device]->setChecked(enabled);
        // The slider handler does not test the guard, so the percentage text follows the loaded
        // value.
        memorySliders[device]->setPreciseValue(int(settings.memoryPercent[device]));
        anyEnabled = anyEnabled || enabled;
    }
    if (!anyEnabled) {
        cpuOnlyRadio->setChecked(true);
    } else if (settings.gpuOnly != 0) {
        gpuOnlyRadio->setChecked(true);
    } else {
        cpuAndGpuRadio->setChecked(true);
    }
    --handlerGuard;
}

void BaseOptionsDialog::saveOptions(BaseOptions& options) {
    bool changed = false;
    // With one processor the core choice is hidden, so the stored count stays as it is.
    if (cpuCount() >= 2) {
        const int64_t threads = coresCombo->currentIndex() + 1;
        changed = threads != options.numThreads;
        options.numThreads = threads;
    }
    if (gpuControlsShown) {
        const PerformanceSettings settings = collectPerformanceSettings();
        if (!(options.performance == settings)) changed = true;
        options.performance = settings;
    }
    // Sent once, after both parts are stored, so a slot that reads the options sees the new
    // values.
    if (changed) emit performanceParamsChanged();
}

void BaseOptionsDialog::setControlsActive() {
    if (gpuControlsShown) {
        bool gpuChosen = !cpuOnlyRadio->isChecked();
        bool anyTicked = false;
        for (int device = 0; device < deviceCount(); ++device)
            anyTicked = anyTicked || deviceCheckBoxes[device]->isChecked();
        // Unticking the last device leaves no GPU to use, so the choice falls back to CPU only.
        // setChecked emits no clicked signal, so cpuRBClick does not run.
        if (!anyTicked && gpuChosen) {
            cpuOnlyRadio->setChecked(true);
            gpuChosen = false;
        }
        gpuGroup->setEnabled(gpuChosen);
        for (int device = 0; device < deviceCount(); ++device) {
            const bool ticked = deviceCheckBoxes[device]->isChecked();
            memorySliders[device]->setEnabled(ticked);
            memoryPercentLabels[device]->setEnabled(ticked);
            memoryCaptionLabels[device]->setEnabled(ticked);
        }
        // GPU-only greys the core choice, but setResourcesFromPage and saveOptions still read its
        // value.
        coresCombo->setEnabled(!gpuOnlyRadio->isChecked());
    }
    if (benchmark != nullptr) {
        // A runner not made yet counts as idle. A run keeps both buttons off, since both work with
        // the one shared benchmark.
        const bool idle = runner == nullptr || !runner->isRunning();
        measureButton->setEnabled(idle);
        optimizeButton->setEnabled(idle);
    }
}

void BaseOptionsDialog::gpuCheckboxClick() {
    if (handlerGuard > 0) return;
    setControlsActive();
}

void BaseOptionsDialog::cpuRBClick() {
    if (handlerGuard > 0 || !gpuControlsShown) return;
    bool anyUnticked = false;
    for (int device = 0; device < deviceCount(); ++device) {
        if (!deviceCheckBoxes[device]->isChecked()) continue;
        deviceCheckBoxes[device]->setChecked(false);
        anyUnticked = true;
    }
    // Unticking a box fires gpuCheckboxClick, which already calls setControlsActive; the direct
    // call covers a page where nothing was ticked.
    if (!anyUnticked) setControlsActive();
}

void BaseOptionsDialog::gpuHybridRBClick() {
    if (handlerGuard > 0 || !gpuControlsShown) return;
    bool anyTicked = false;
    for (int device = 0; device < deviceCount(); ++device)
        anyTicked = anyTicked || deviceCheckBoxes[device]->isChecked();
    // With no device ticked, setControlsActive would switch straight back to CPU only, so the
    // first device is ticked instead; its stateChanged signal then leads to setControlsActive.
    if (!cpuOnlyRadio->isChecked() && !anyTicked) {
        deviceCheckBoxes[0]->setChecked(true);
    } else {
        setControlsActive();
    }
}

void BaseOptionsDialog::gpuMemUsageSliderChange() {
    for (int device = 0; device < deviceCount(); ++device) {
        // The slider is found through sender(), so this works only as a slot run by a slider's
        // signal.
        if (sender() != memorySliders[device]) continue;
        memoryPercentLabels[device]->setText(
            memoryPercentText(memorySliders[device]->preciseValue()));
    }
}

void BaseOptionsDialog::gpuLogLabelLinkActivated() {
    runGpuDetectionLogDialog(this);
}

void BaseOptionsDialog::setResourcesFromPage() {
    // Current values fill in what the page does not show; the result goes to the benchmark and not
    // to the options.
    ProcessingResources resources = ProcessingResources::current();
    resources.cpuThreads = uint64_t(coresCombo->currentIndex() + 1);
    if (gpuControlsShown) resources.performance = collectPerformanceSettings();
    // The benchmark accepts resources only while idle, so this must come before a run starts.
    benchmark->setResources(resources);
}

void BaseOptionsDialog::measureButtonClick() {
    setResourcesFromPage();
    progressTimer.start();
    measureProgressLabel->show();
    runner->startMeasure();
    // The icon shows from the start, not only from the first tick.
    onProgressTimerTimeout();
    // Needs the runner already started: setControlsActive asks it whether it is running and then
    // turns off both buttons.
    setControlsActive();
}

void BaseOptionsDialog::onProgressTimerTimeout() {
    measureProgressLabel->setPixmap(
        QPixmap(progressIconPath(benchmark->progress(), QStringLiteral("y"))));
}

void BaseOptionsDialog::onBenchmarkMeasured(bool gpuError) {
    if (gpuError) {
        measureResultLabel->setText(tr("GPU error occurred"));
    } else if (!benchmark->hasResult()) {
        // No rate: why, in place of the rate and its frame.
        measureResultLabel->setText(toQString(benchmark->outcomeText()));
    } else {
        uint64_t width = 0;
        uint64_t height = 0;
        benchmark->frameSize(width, height);
        measureResultLabel->setText(measureResultText(toQString(benchmark->outcomeText()), width,
                                                      height, benchmark->interlaced(),
                                                      benchmark->temporalRadius()));
    }
    measureProgressLabel->setPixmap(QPixmap());
}

// Undoes what measureButtonClick set up. The buttons come back only if the runner no longer
// reports itself as running when it emits stopped.
void BaseOptionsDialog::onBenchmarkStopped() {
    progressTimer.stop();
    measureProgressLabel->hide();
    setControlsActive();
}

void BaseOptionsDialog::detectBestCombinationButtonClick() {
    setResourcesFromPage();
    bool accepted = false;
    {
        // The inner block destroys the dialog before its result is put on the page.
        DetectBestParametersDialog dialog(this, runner);
        accepted = dialog.exec() == QDialog::Accepted;
    }
    if (!accepted) return;
    const ProcessingResources best = benchmark->bestResources();
    coresCombo->setCurrentIndex(int(best.cpuThreads) - 1);
    // Without the guard a move from device 0 to device 1 would go wrong: unticking box 0 first
    // leaves nothing ticked, and setControlsActive would switch to CPU only before box 1 is
    // ticked.
    ++handlerGuard;
    if (best.performance.enabledDeviceCount == 0) {
        cpuOnlyRadio->setChecked(true);
    } else if (best.performance.gpuOnly != 0) {
        gpuOnlyRadio->setChecked(true);
    } else {
        cpuAndGpuRadio->setChecked(true);
    }
    if (gpuControlsShown) {
        // Only the ticks are taken over; the memory sliders keep their positions.
        for (int device = 0; device < deviceCount(); ++device)
            deviceCheckBoxes[device]->setChecked(best.performance.deviceEnabled[device] != 0);
    }
    --handlerGuard;
    setControlsActive();
}

}  // namespace lumora
