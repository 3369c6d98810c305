#pragma once

#include <QDialog>
#include <QSize>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

#include "ui/preferences/BenchmarkFrameSizes.h"
#include "ui/preferences/ProcessingResources.h"

class QSizeGrip;
class Ui_detectBestParametersDialog;

namespace lumora {

class Benchmark;
class BenchmarkRunner;

// Runs the search for the fastest combination of CPU threads and GPU
// devices for a frame size, interlacing and temporal radius the user picks,
// shows the search's log and progress, and lets the user accept the best
// combination. It borrows the preferences' runner and its benchmark; on
// acceptance the caller reads the benchmark's best resources.
class DetectBestParametersDialog : public QDialog {
    Q_OBJECT
public:
    DetectBestParametersDialog(QWidget* parent, BenchmarkRunner* runner);
    // Keeps the dialog's size when the user changed it and stops a running
    // search, waiting for it.
    ~DetectBestParametersDialog() override;

    Ui_detectBestParametersDialog* form() const { return form_.get(); }
    const std::vector<FrameSize>& frameSizes() const { return sizes_; }

public slots:
    void bitdepthComboChanged();
    void sizeComboChanged();
    void radiusSliderChanged();
    void startButtonClicked();
    void stopButtonClicked();
    void onProgressTimerTimeout();
    void onBestParametersDetected(bool gpuError);
    void onBenchmarkStopped();
    void onBenchmarkLogMessage(const QString& text, bool newLine);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillSizeList();
    void updateControls();

    std::unique_ptr<Ui_detectBestParametersDialog> form_;
    QTimer progressTimer;
    BenchmarkRunner* runner;
    Benchmark* benchmark;
    ProcessingResources bestCombination;
    bool bestFound = false;
    // The last search found no best: why stays shown until the next start.
    bool failureShown = false;
    std::vector<FrameSize> sizes_;
    QSizeGrip* sizeGrip = nullptr;
    // Its size (or that it was maximised) when first shown; kept only when
    // the user changed it.
    struct ShownSize {
        bool maximised;
        QSize size;
    };
    std::optional<ShownSize> sizeAtShow_;
    bool sizeChanged() const;
};

}  // namespace lumora
