#include "ui/preferences/DetectBestParametersDialog.h"

#include <QGridLayout>
#include <QScrollBar>
#include <QSizeGrip>
#include <QTextCursor>
#include <cmath>

#include "app/SettingsCommit.h"
#include "app/SettingsStores.h"
#include "app/TextHelpers.h"
#include "app/WindowGeometry.h"
#include "ui/preferences/Benchmark.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/EditorInputFrame.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui_detectBestParametersDialog.h"

namespace lumora {

namespace {

const char kSizeKey[] = "DetectBestParametersDialog";
constexpr int kProgressIntervalMs = 200;
constexpr int kMaxRadius = 5;

QString sizeItemText(const FrameSize& size, bool interlaced) {
    return QString::number(size.width) + QLatin1Char('x') + QString::number(size.height) +
           (interlaced ? QStringLiteral(" i") : QStringLiteral(" p"));
}

}  // namespace

DetectBestParametersDialog::DetectBestParametersDialog(QWidget* parent, BenchmarkRunner* runner)
    : QDialog(parent),
      form_(std::make_unique<Ui_detectBestParametersDialog>()),
      runner(runner),
      benchmark(runner->benchmarkObject()),
      bestCombination(ProcessingResources::current()) {
    form_->setupUi(this);
    if (ApplicationStylist* stylist = ApplicationStylist::instance()) {
        stylist->fixButtonWidth(form_->acceptButton);
        form_->radiusLabel->setAlignment(stylist->labelAlignment());
        form_->radiusValLabel->setAlignment(stylist->labelAlignment());
    }
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* gripLayout = new QGridLayout(form_->gripWidget);
    gripLayout->setContentsMargins(0, 0, 0, 0);
    sizeGrip = new QSizeGrip(form_->gripWidget);
    gripLayout->addWidget(sizeGrip, 0, 0, Qt::AlignRight | Qt::AlignBottom);
    sizeGrip->show();
    if (userSettings != nullptr) restoreWindowSize(*userSettings, kSizeKey, this);

    // One bit depth only: its list stays out of sight and the size list takes
    // its place.
    form_->bitdepthCombo->clear();
    form_->bitdepthCombo->addItem(tr("8 bits per channel"));
    form_->gridLayout->removeWidget(form_->bitdepthWidget);
    form_->bitdepthWidget->setParent(this);
    form_->bitdepthWidget->hide();
    form_->gridLayout->removeWidget(form_->sizeWidget);
    form_->gridLayout->addWidget(form_->sizeWidget, 0, 1, 1, 4);
    form_->sizeLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    fillSizeList();

    connect(form_->sizeCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &DetectBestParametersDialog::sizeComboChanged);
    connect(runner, &BenchmarkRunner::bestParametersDetected, this,
            &DetectBestParametersDialog::onBestParametersDetected);
    connect(runner, &BenchmarkRunner::stopped, this,
            &DetectBestParametersDialog::onBenchmarkStopped);
    connect(runner, &BenchmarkRunner::logMessage, this,
            &DetectBestParametersDialog::onBenchmarkLogMessage);
    connect(form_->bitdepthCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &DetectBestParametersDialog::bitdepthComboChanged);
    connect(form_->radiusSlider, &QSlider::valueChanged, this,
            &DetectBestParametersDialog::radiusSliderChanged);
    connect(form_->startButton, &QPushButton::clicked, this,
            &DetectBestParametersDialog::startButtonClicked);
    connect(form_->stopButton, &QPushButton::clicked, this,
            &DetectBestParametersDialog::stopButtonClicked);

    form_->radiusSlider->setPreciseMinimum(0);
    form_->radiusSlider->setPreciseMaximum(kMaxRadius);
    form_->radiusSlider->setPageStep(1);
    form_->radiusSlider->setPreciseValue(int(benchmark->temporalRadius()));
    form_->radiusValLabel->setText(QString::number(form_->radiusSlider->preciseValue()));

    progressTimer.setInterval(kProgressIntervalMs);
    connect(&progressTimer, &QTimer::timeout, this,
            &DetectBestParametersDialog::onProgressTimerTimeout);
    connect(form_->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(form_->acceptButton, &QPushButton::clicked, this, &QDialog::accept);
    updateControls();
}

DetectBestParametersDialog::~DetectBestParametersDialog() {
    if (userSettings != nullptr && sizeChanged()) {
        const bool sized = saveWindowSize(*userSettings, kSizeKey, this);
        commitSettings(*userSettings, tr("The size of this window"), sized);
    }
    runner->stop(true);
}

void DetectBestParametersDialog::showEvent(QShowEvent* event) {
    if (!sizeAtShow_) sizeAtShow_ = ShownSize{isMaximized(), size()};
    QDialog::showEvent(event);
}

bool DetectBestParametersDialog::sizeChanged() const {
    if (!sizeAtShow_) return false;
    if (isMaximized() || sizeAtShow_->maximised) return isMaximized() != sizeAtShow_->maximised;
    // Grown to a larger minimum size is not resized by the user.
    return size() != sizeAtShow_->size.expandedTo(minimumSize());
}

void DetectBestParametersDialog::fillSizeList() {
    std::optional<FrameSize> frame;
    if (const std::optional<EditorInputFrame> input = editorInputFrame())
        frame = FrameSize{input->width, input->height};
    sizes_ = benchmarkFrameSizes(frame);
    for (const FrameSize& size : sizes_) {
        form_->sizeCombo->addItem(sizeItemText(size, false));
        form_->sizeCombo->addItem(sizeItemText(size, true));
    }
    FrameSize current;
    benchmark->frameSize(current.width, current.height);
    int index = -1;
    for (size_t k = 0; k < sizes_.size(); ++k) {
        if (sizes_[k] == current) index = int(2 * k) + (benchmark->interlaced() ? 1 : 0);
    }
    form_->sizeCombo->setCurrentIndex(index);
}

void DetectBestParametersDialog::updateControls() {
    const bool running = runner->isRunning();
    form_->startButton->setEnabled(!running);
    form_->stopButton->setEnabled(running);
    form_->bitdepthCombo->setEnabled(!running);
    form_->radiusSlider->setEnabled(!running);
    // A size picked during a run would not reach the running search.
    form_->sizeCombo->setEnabled(!running);
    form_->acceptButton->setEnabled(bestFound);
    if (!running) form_->progressBar->setValue(bestFound ? 100 : 0);
    if (!bestFound && !failureShown && !form_->bestParametersLabel->text().isEmpty())
        form_->bestParametersLabel->clear();
}

void DetectBestParametersDialog::bitdepthComboChanged() {}

void DetectBestParametersDialog::sizeComboChanged() {
    const int index = form_->sizeCombo->currentIndex();
    if (index < 0 || size_t(index / 2) >= sizes_.size()) return;
    const FrameSize& size = sizes_[size_t(index / 2)];
    benchmark->setFrameSize(size.width, size.height);
    benchmark->setInterlaced(index % 2 == 1);
    bestFound = false;
    updateControls();
}

void DetectBestParametersDialog::radiusSliderChanged() {
    const int radius = form_->radiusSlider->preciseValue();
    form_->radiusValLabel->setText(QString::number(radius));
    benchmark->setTemporalRadius(uint64_t(radius));
    bestFound = false;
    updateControls();
}

void DetectBestParametersDialog::startButtonClicked() {
    form_->logTextEdit->clear();
    bestFound = false;
    failureShown = false;
    runner->startDetect();
    form_->progressBar->setValue(0);
    progressTimer.start();
    updateControls();
}

void DetectBestParametersDialog::stopButtonClicked() {
    runner->stop(false);
}

void DetectBestParametersDialog::onProgressTimerTimeout() {
    form_->progressBar->setValue(int(std::floor(benchmark->progress() * 100.0f + 0.5f)));
}

void DetectBestParametersDialog::onBenchmarkLogMessage(const QString& text, bool newLine) {
    QTextCursor cursor(form_->logTextEdit->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    if (newLine) cursor.insertText(QStringLiteral("\n"));
    cursor.endEditBlock();
    QScrollBar* bar = form_->logTextEdit->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void DetectBestParametersDialog::onBestParametersDetected(bool gpuError) {
    failureShown = gpuError || !benchmark->hasResult();
    if (gpuError) {
        form_->bestParametersLabel->setText(
            tr("Best combination could not be detected due to GPU errors"));
    } else if (failureShown) {
        form_->bestParametersLabel->setText(tr("No best combination") + QStringLiteral(": ") +
                                            toQString(benchmark->failureReason()));
    } else {
        bestCombination = benchmark->bestResources();
        bestFound = true;
        form_->bestParametersLabel->setText(
            tr("Best combination") + QStringLiteral(": ") +
            toQString(benchmark->combinationText(bestCombination)) + QStringLiteral(" - ") +
            toQString(benchmark->resultText(benchmark->resultFps())));
    }
    updateControls();
}

void DetectBestParametersDialog::onBenchmarkStopped() {
    progressTimer.stop();
    updateControls();
}

}  // namespace lumora
