#include "ui/editor/ProfileViewerDialog.h"

#include <QEvent>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/ColourModelInfo.h"
#include "app/HelpAndLinks.h"
#include "app/PXTask.h"
#include "app/SettingsCommit.h"
#include "app/SettingsStores.h"
#include "app/WindowGeometry.h"
#include "engine/NoiseProfile.h"
#include "engine/image/Image.h"
#include "profiles/ProfileRatings.h"
#include "ui/editor/HistogramWidget.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/WidgetHelpers.h"

namespace lumora {

namespace {

const char kPositionKey[] = "ProfileViewWin";

// A colour packed red in the low byte, in the current theme.
QColor themedColour(int packed) {
    if (const ApplicationStylist* stylist = ApplicationStylist::instance()) {
        packed = stylist->themedColor(packed);
    }
    return QColor(packed & 0xff, (packed >> 8) & 0xff, (packed >> 16) & 0xff);
}

int packedColour(const uint8_t rgb[4]) {
    return rgb[0] | (rgb[1] << 8) | (rgb[2] << 16);
}

}  // namespace

int ProfileViewerDialog::FixSizeEventType = 0;

QString qualityPercentText(double rating) {
    return QString::number(int(std::floor(100.0 * rating + 0.5))) + QLatin1Char('%');
}

ProfileViewerDialog::ProfileViewerDialog(QWidget* parent, PXTask* viewedTask)
    : QDialog(dialogParent(parent, false)), task(viewedTask) {
    setupUi(this);
    if (userSettings != nullptr) {
        restoreWidgetPosition(*userSettings, kPositionKey, this, isCtrlKeyDown());
    }
    const NoiseProfile& profile = *task->profile;
    fillGauges();
    showNoiseSample();

    // No image metadata is shown: a stretch takes the group's place.
    exifGroupBox->hide();
    rightLayout->insertStretch(rightLayout->indexOf(exifGroupBox));

    profileQualityLabel->setText(qualityPercentText(qualityRating(profile)));
    profileInfoBox->profile = &profile;
    profileInfoBox->setFont(allLevelLabel->font());
    profileInfoBox->setFixedHeight(profileInfoBox->heightHint());
    adjustSize();
    notSavedLabel->setVisible(!profile.hasNoiseSample);

    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) |
                   Qt::MSWindowsFixedSizeDialogHint);
    registerCustomEventType(FixSizeEventType);
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(FixSizeEventType)));
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    if (helpFilePresent) {
        helpShortcut =
            new QShortcut(QKeySequence(Qt::Key_F1), this, nullptr, nullptr, Qt::WindowShortcut);
        connect(helpShortcut, &QShortcut::activated, this,
                &ProfileViewerDialog::onHelpShortcutActivated);
    }
}

ProfileViewerDialog::~ProfileViewerDialog() {
    // A place merely restored is not written back over one another window
    // has kept since.
    if (userSettings != nullptr && placeAtShow_ && pos() != *placeAtShow_) {
        const bool placed = saveWidgetPosition(*userSettings, kPositionKey, this);
        commitSettings(*userSettings, tr("The place of the Profile Viewer"), placed);
    }
    noiseSampleFrame->setImage(nullptr);
    delete sampleImage;
}

QString noiseLevelText(float level) {
    return QString::number(double(level), 'f', 2);
}

void ProfileViewerDialog::fillGauges() {
    const NoiseProfile& profile = *task->profile;
    float overall = 0;
    float bands[4] = {};
    float channels[3] = {};
    computeNoiseLevels(profile, overall, bands, channels[0], channels[1], channels[2]);
    // Each bar is drawn from the number shown beside it, so that a level
    // that reads 0.00 (a flat area's) draws no bar and the bars keep the
    // proportions of the numbers.
    double maximum = shownNoiseLevel(overall);
    for (float v : bands) maximum = std::max(maximum, shownNoiseLevel(v));
    for (float v : channels) maximum = std::max(maximum, shownNoiseLevel(v));

    setGauge(allLevelHist, allLevelLabel, allLevelValueLabel, QString(), maximum, overall,
             0x808000);
    const ColourModelInfo& model = colourModelInfoFor(profile.analysis.colourModel);
    HistogramWidget* channelGauges[3] = {xLevelHist, yLevelHist, zLevelHist};
    QLabel* channelNames[3] = {xLevelLabel, yLevelLabel, zLevelLabel};
    QLabel* channelValues[3] = {xLevelValueLabel, yLevelValueLabel, zLevelValueLabel};
    for (int c = 0; c < 3; ++c) {
        setGauge(channelGauges[c], channelNames[c], channelValues[c],
                 QString::fromLatin1(model.channels[c].longName), maximum, channels[c],
                 packedColour(model.displayColours[c]));
    }
    HistogramWidget* bandGauges[4] = {hfHist, mfHist, lfHist, vlfHist};
    QLabel* bandNames[4] = {hfLabel, mfLabel, lfLabel, vlfLabel};
    QLabel* bandValues[4] = {hfValueLabel, mfValueLabel, lfValueLabel, vlfValueLabel};
    for (int b = 0; b < 4; ++b) {
        setGauge(bandGauges[b], bandNames[b], bandValues[b], QString(), maximum, bands[b],
                 0xffff00);
    }
}

void ProfileViewerDialog::setGauge(HistogramWidget* gauge, QLabel* nameLabel, QLabel* valueLabel,
                                   const QString& name, double maximum, float value, int colour) {
    gauge->setValues(0, maximum, shownNoiseLevel(value), themedColour(colour));
    valueLabel->setText(noiseLevelText(value));
    if (!name.isEmpty()) nameLabel->setText(name);
}

double shownNoiseLevel(float level) {
    // Read back from the text itself: no second rounding can differ from it.
    // A level that is not a number shows no bar.
    bool ok = false;
    const double shown = noiseLevelText(level).toDouble(&ok);
    return ok && std::isfinite(shown) && shown > 0 ? shown : 0.0;
}

void ProfileViewerDialog::showNoiseSample() {
    const NoiseProfile& profile = *task->profile;
    if (!profile.hasNoiseSample) return;
    sampleImage = new Image;
    // A damaged sample decodes as far as it goes; the rest stays black.
    profile.decodeNoiseSample(*sampleImage);
    noiseSampleFrame->setImage(sampleImage);
}

void ProfileViewerDialog::showEvent(QShowEvent* event) {
    if (!placeAtShow_) placeAtShow_ = pos();
    QDialog::showEvent(event);
}

bool ProfileViewerDialog::event(QEvent* e) {
    if (FixSizeEventType != 0 && e->type() == FixSizeEventType) {
        setFixedSize(width(), height());
        return true;
    }
    // Fixed too before the window manager frames it, which then frames it
    // as a window of fixed size, whenever the queued event comes.
    if (e->type() == QEvent::Show) setFixedSize(width(), height());
    return QDialog::event(e);
}

void ProfileViewerDialog::onHelpShortcutActivated() {
    openHelpFile(0);
}

}  // namespace lumora
