#pragma once

#include <QDialog>
#include <QTimer>

#include "gpu/PerformanceSettings.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QShortcut;
class QVBoxLayout;

namespace lumora {

class BaseOptions;
class Benchmark;
class BenchmarkRunner;
class LinkLabel;
class PreciseSlider;

// The preferences dialog's common part: the Performance page, built in code,
// with its benchmark, the runner that carries out measurements and searches,
// the progress timer and the F1 help shortcut. Choices reach the live state
// only through saveOptions and the options' apply.
class BaseOptionsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxDevices = PerformanceSettings::kMaxDevices;

    explicit BaseOptionsDialog(QWidget* parent);
    // The runner first (it stops and waits for a running benchmark), then the
    // benchmark (which keeps its frame parameters for the next one).
    ~BaseOptionsDialog() override;

    virtual void saveOptions(BaseOptions& options);
    virtual void loadOptions(const BaseOptions& options);

    // The live settings with the page's device choices.
    PerformanceSettings collectPerformanceSettings() const;

    // The page's widgets; null until buildPerformancePage.
    QRadioButton* cpuOnlyRadio = nullptr;
    QRadioButton* gpuOnlyRadio = nullptr;
    QRadioButton* cpuAndGpuRadio = nullptr;
    QGroupBox* cpuGroup = nullptr;
    QLabel* coresLabel = nullptr;
    QComboBox* coresCombo = nullptr;
    QLabel* coresInfoLabel = nullptr;
    QGroupBox* gpuGroup = nullptr;
    QLabel* devicesLabel = nullptr;
    LinkLabel* gpuLogLink = nullptr;
    QGridLayout* deviceGrid = nullptr;
    QPushButton* measureButton = nullptr;
    QFrame* measureFrame = nullptr;
    QLabel* measureResultLabel = nullptr;
    QLabel* measureProgressLabel = nullptr;
    QPushButton* optimizeButton = nullptr;
    QCheckBox* deviceCheckBoxes[kMaxDevices] = {};
    PreciseSlider* memorySliders[kMaxDevices] = {};
    QLabel* memoryPercentLabels[kMaxDevices] = {};
    QLabel* memoryCaptionLabels[kMaxDevices] = {};
    int handlerGuard = 0;
    bool gpuControlsShown = false;

    QTimer progressTimer;
    QShortcut* helpShortcut = nullptr;
    Benchmark* benchmark = nullptr;     // owned
    BenchmarkRunner* runner = nullptr;  // owned

signals:
    void performanceParamsChanged();

public slots:
    void gpuCheckboxClick();
    void gpuMemUsageSliderChange();
    void gpuHybridRBClick();
    void gpuLogLabelLinkActivated();
    void cpuRBClick();
    void measureButtonClick();
    void detectBestCombinationButtonClick();
    void onProgressTimerTimeout();
    void onBenchmarkMeasured(bool gpuError);
    void onBenchmarkStopped();
    virtual void setControlsActive();
    virtual void onHelpShortcutActivated() = 0;

protected:
    void buildPerformancePage(QWidget* page, QVBoxLayout* layout);
    // The logical processor count the page offers: 1..32.
    static int cpuCount();

private:
    void buildDeviceRow(int device);
    void setResourcesFromPage();
    int deviceCount() const;
};

}  // namespace lumora
