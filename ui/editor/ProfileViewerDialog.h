#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>
#include <optional>

#include "ui_profileViewerDialog.h"

class QLabel;
class QShortcut;

namespace lumora {

class HistogramWidget;
class Image;
class PXTask;

// The modal "Profile Viewer": the quality, the stored noise sample, a
// summary of clipping, uniformity and fine-tuning, and eight noise-level
// gauges of the task's profile, read once when the dialog is made. It edits
// nothing. Its place is kept when the user moved it.
class ProfileViewerDialog : public QDialog, public Ui_profileViewerDialog {
    Q_OBJECT
public:
    ProfileViewerDialog(QWidget* parent, PXTask* task);
    ~ProfileViewerDialog() override;

    // The posted event that fixes the dialog's size once it is laid out.
    static int FixSizeEventType;

    PXTask* task;
    Image* sampleImage = nullptr;  // owned; null without a noise sample
    QShortcut* helpShortcut = nullptr;

public slots:
    void onHelpShortcutActivated();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fillGauges();
    void showNoiseSample();
    void setGauge(HistogramWidget* gauge, QLabel* nameLabel, QLabel* valueLabel,
                  const QString& name, double maximum, float value, int colour);

    // Where the dialog was first shown; none while it has not been.
    std::optional<QPoint> placeAtShow_;
};

// Whole percent of a quality rating 0..1, halves up, followed by "%".
QString qualityPercentText(double rating);

// A noise level as the viewer writes it: two decimals, with a point.
QString noiseLevelText(float level);
// The level its text reads, which its bar is drawn from: 0 for a text that
// reads no positive number.
double shownNoiseLevel(float level);

}  // namespace lumora
