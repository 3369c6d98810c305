/*
 * Turns the user's choices in the bar into signals and writes into its labels what the page and
 * the editor form report. The setters for zoom, mode and brightness first bring their control up
 * to date, holding back its own reports with a flag or a signal blocker, and then emit one signal,
 * so calls from code and from the user take the same path. On the image side, onImageChanged hides
 * the groups, fixes the label widths for the widest text and shows the groups again;
 * updateCoordsOrSize then changes texts within those widths. The image is reached through
 * editorForm, which must be set before connectToEditor.
 */
#include "ui/editor/ViewerToolbar.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QLayout>
#include <QMenu>
#include <QTextStream>
#include <cmath>

#include "app/PXTask.h"
#include "imagefiles/CameraTexts.h"
#include "imagefiles/ImageIO.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/QForceToolTipEvent.h"
#include "ui/viewer/WidgetHelpers.h"

namespace lumora {

namespace {

// The viewer-mode button holds two groups of entries, each with its own current one; these numbers
// tell them apart in every call to it.
constexpr int kModeGroup = 0;
constexpr int kLayoutGroup = 1;
const char kBrightnessIcon[] = ":/new/prefix1/Brightness.png";
const char kBrightnessAdjustedIcon[] = ":/new/prefix1/BrightnessAdjusted.png";

// Every digit of the number's decimal text replaced by '8': the widest text
// of that many digits.
QString widestDigits(int64_t value) {
    return QString::number(value).replace(QRegExp(QStringLiteral("[0-9]")), QStringLiteral("8"));
}

QString channelText(const QString& caption, float value) {
    QString text;
    QTextStream stream(&text);
    stream << caption << std::floor(double(value) * 100.0) / 100.0;
    return text;
}

// Flips a flag for the lifetime of the guard.
class FlagGuard {
public:
    // The destructor sets the flag to false, not to its former value, so guards on one flag must
    // not be nested: the inner one would end the outer one's protection.
    explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = false; }

private:
    bool& flag_;
};

}  // namespace

ViewerToolbar::ViewerToolbar(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    // The button exists only after setupUi, so its font is taken here; the labels below share the
    // changed copy.
    valueFont = zoomButton->font();
    valueFont.setFamily(QStringLiteral("Sans"));
    valueFont.setPixelSize(11);
    // The casts give the list one element type, which a braced list in a range-for needs.
    for (QWidget* widget : {static_cast<QWidget*>(zoomButton),
                            static_cast<QWidget*>(viewerModeButton), static_cast<QWidget*>(wLabel),
                            static_cast<QWidget*>(hLabel), static_cast<QWidget*>(rLabel),
                            static_cast<QWidget*>(gLabel), static_cast<QWidget*>(bLabel),
                            static_cast<QWidget*>(sizeLabel), static_cast<QWidget*>(isoLabel)}) {
        widget->setFont(valueFont);
    }

    QMenu* zoomMenu = zoomButton->popupMenu();
    zoomToFitAction = new QAction(tr("Zoom to fit"), zoomMenu);
    // addZoomItem hands this separator to the button with each zoom entry, so it has to exist
    // before the page adds any.
    zoomMenuSeparator = zoomMenu->addSeparator();
    zoomMenu->addAction(zoomToFitAction);

    viewerModeButton->wheelEnabled = false;
    // Called once by hand, because styleApplied reports only the styles applied from now on.
    onStylistStyleChanged();

    connect(zoomButton, &MenuButton::currentChanged, this,
            [this](int id, int) { setZoomIndex(id); });
    connect(zoomButton, &QToolButton::released, this, &ViewerToolbar::needToSetFocusOnViewerArea);
    connect(zoomToFitAction, &QAction::triggered, this, &ViewerToolbar::zoomToFitTriggered);
    connect(imageInfoButton, &QToolButton::clicked, this, &ViewerToolbar::onImageInfoButtonClicked);
    connect(viewerModeButton, &MenuButton::currentChanged, this,
            &ViewerToolbar::onViewerModeCurrentChanged);
    connect(viewerModeButton, &QToolButton::released, this,
            &ViewerToolbar::needToSetFocusOnViewerArea);
    // The form's range went to the plain slider; the precise range is set
    // before the step so that the slider counts 20 steps of 5.
    levelAdjustmentSlider->setPreciseMinimum(0);
    levelAdjustmentSlider->setPreciseMaximum(100);
    levelAdjustmentSlider->setPreciseValue(50);
    levelAdjustmentSlider->setPreciseStep(5);
    // Connected after the start values are set, so that setting 50 above does not run
    // setLevelAdjustment.
    connect(levelAdjustmentSlider, &PreciseSlider::preciseValueChanged, this,
            &ViewerToolbar::setLevelAdjustment);
    connect(resetLevelAdjustmentButton, &QToolButton::clicked, this,
            &ViewerToolbar::onResetLevelAdjustmentButtonClicked);
    if (ApplicationStylist* stylist = ApplicationStylist::instance()) {
        connect(stylist, &ApplicationStylist::styleApplied, this,
                &ViewerToolbar::onStylistStyleChanged);
    }
}

void ViewerToolbar::addZoomItem(int index, double factor, bool separators) {
    // The percentage to one decimal, halves upwards.
    const double percent = std::floor(factor * 1000.0 + 0.5) / 10.0;
    // %g drops a needless decimal: a factor of 1.0 reads 100%, while 0.0625 becomes 62.5, then 63
    // tenths, and reads 6.3%.
    const QString text = QString::asprintf("%g%%", percent);
    zoomButton->addItem(zoomMenuSeparator, index, text, separators, separators);
}

void ViewerToolbar::addViewerModeItem(int id, const QString& text, const QString& iconFile,
                                      bool separatorBefore) {
    viewerModeButton->addItem(nullptr, id, text, separatorBefore, false, iconFile, kModeGroup);
}

void ViewerToolbar::addViewerLayoutItem(int id, const QString& text, const QString& iconFile,
                                        bool separatorBefore) {
    viewerModeButton->addItem(nullptr, id, text, separatorBefore, false, iconFile, kLayoutGroup);
}

void ViewerToolbar::setViewerModesVisible(const QList<int>& ids, bool visible) {
    viewerModeButton->setActionsVisible(ids, visible, kModeGroup);
}

void ViewerToolbar::setViewerLayoutsEnabled(const QList<int>& ids, bool enabled) {
    viewerModeButton->setActionsEnabled(ids, enabled, kLayoutGroup);
}

void ViewerToolbar::connectToEditor() {
    // Without a form nothing is connected, and a later call is needed. A second call with the same
    // form would connect each slot twice, and every report would then be handled twice.
    if (editorForm == nullptr) return;
    connect(editorForm, &BaseFiltrationTaskEditorForm::srcImageChanged, this,
            &ViewerToolbar::onImageChanged);
    connect(editorForm, &BaseFiltrationTaskEditorForm::taskChanged, this,
            &ViewerToolbar::onTaskChanged);
    connect(editorForm, &BaseFiltrationTaskEditorForm::afterTaskChanged, this,
            &ViewerToolbar::onAfterTaskChanged);
    connect(editorForm, &BaseFiltrationTaskEditorForm::editorModeChanged, this,
            &ViewerToolbar::onEditorModeChanged);
}

// Null when there is no form, no task or no input image; callers have to test for it.
const ImageIO* ViewerToolbar::inputImage() const {
    if (editorForm == nullptr || editorForm->task == nullptr) return nullptr;
    return editorForm->task->inputImage;
}

QString ViewerToolbar::imageInfoText(int sampleType, bool withSize) const {
    const ImageIO* image = inputImage();
    const int structure = image != nullptr ? int(image->frameStructure) : 0;
    const int64_t width = image != nullptr ? image->width : 0;
    int64_t height = image != nullptr ? image->height : 0;
    // Stacked fields share one buffer, so each field has half its height. A colour image of
    // 1920x1080 with 8-bit samples reads "Fields: 1920x540x2, 8-bit RGB" when untranslated.
    if (structure == fsFieldsStacked) height /= 2;

    QString text;
    QTextStream stream(&text);
    if (structure == fsFrame) {
        stream << tr("Frame") << ": ";
    } else if (structure == fsField1 || structure == fsField2) {
        stream << tr("Field") << ": ";
    } else if (structure == fsFieldsStacked) {
        stream << tr("Fields") << ": ";
    }
    if (withSize) stream << width << "x" << height;
    if (structure == fsFieldsStacked) stream << "x2";
    // The depth comes from the caller's sampleType, not from the image; a type outside 0 to 2
    // reads as 0 bits.
    const int bits = sampleType == 0 ? 8 : sampleType == 1 ? 16 : sampleType == 2 ? 32 : 0;
    stream << ", " << bits << tr("-bit") << " ";
    const bool grey = image != nullptr && image->singleBuffer != 0;
    stream << (grey ? tr("Grayscale") : tr("RGB"));
    stream.flush();
    return text;
}

void ViewerToolbar::onImageInfoButtonClicked() {
    // The event can live on the stack, since sendEvent delivers it before returning. Its global
    // position is the button's top left corner.
    QForceToolTipEvent event(QPoint(0, 0), imageInfoButton->mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(imageInfoButton, &event);
}

void ViewerToolbar::onImageChanged() {
    // Everything is hidden first, so without an allocated image the early return leaves these
    // groups hidden, and otherwise the widths change out of sight.
    setControlGroupsVisible(false, false, false);
    const ImageIO* image = inputImage();
    if (image == nullptr || image->allocated == 0) return;

    const int type = int(image->sampleType);
    // Only the number of digits matters for the width: type 0 reserves "888", type 1 "888.88" and
    // type 2 "8888.88".
    const int channelMax = type == 2 ? 9999 : 255;
    const int decimals = type != 0 ? 2 : 0;
    fixLabelWidth(tr("W:"), wLabel, 300, 0, true);
    fixLabelWidth(tr("H:"), hLabel, 300, 0, false);
    fixLabelWidth(tr("R:"), rLabel, channelMax, decimals, true);
    fixLabelWidth(tr("G:"), gLabel, channelMax, decimals, true);
    fixLabelWidth(tr("B:"), bLabel, channelMax, decimals, false);
    // Halved just as in imageInfoText, so that the reserved width matches the text written below.
    const int64_t height =
        image->frameStructure == fsFieldsStacked ? image->height / 2 : image->height;
    fixSizeLabelWidth(imageInfoText(type, false), sizeLabel, image->width, height);
    for (QWidget* widget : {whWidget, rgbWidget, sizeWidget}) {
        // Lets the layouts take in the new fixed widths at once instead of at the next layout
        // request.
        if (widget->layout() != nullptr) widget->layout()->activate();
    }

    sizeLabel->setText(imageInfoText(type, true));
    isoLabel->setText(QString());
    if (image->cameraInfo.valid != 0) {
        imageInfoButton->setToolTip(
            QString::fromLocal8Bit(describeCamera(image->cameraInfo, 0).c_str()));
        imageInfoButton->setEnabled(true);
    } else {
        imageInfoButton->setToolTip(QString());
        imageInfoButton->setEnabled(false);
    }
    setControlGroupsVisible(true, viewerModeOffered(), false);
}

void ViewerToolbar::onResetLevelAdjustmentButtonClicked() {
    {
        // One report of the reset, not a second one through the slider.
        const QSignalBlocker blocker(levelAdjustmentSlider);
        levelAdjustmentSlider->setPreciseValue(50);
    }
    // With the slider blocked, setLevelAdjustment does not run, so the icon and the signal are
    // seen to here.
    resetLevelAdjustmentButton->setIcon(QIcon(kBrightnessIcon));
    emit levelAdjustmentChanged(50);
}

void ViewerToolbar::onTaskChanged(PXTask* oldTask, PXTask* newTask) {
    // Moves the one connection from the old task's output image to the new one's, so a task left
    // behind no longer refreshes the bar. Either task may be null, but an old one passed in must
    // still be alive, as its member is used.
    if (oldTask != nullptr) {
        disconnect(&oldTask->outputImage, &OutputImage::imageChanged, this,
                   &ViewerToolbar::onImageChanged);
    }
    if (newTask != nullptr) {
        connect(&newTask->outputImage, &OutputImage::imageChanged, this,
                &ViewerToolbar::onImageChanged);
    }
}

void ViewerToolbar::onAfterTaskChanged() {
    // Reads the image through the form's task, so the form must already hold the new task when
    // this runs.
    onImageChanged();
}

void ViewerToolbar::onViewerModeCurrentChanged() {
    // setViewerMode changes the two groups one after the other; a report taken between them would
    // pair the new mode with the old layout.
    if (settingViewerMode_) return;
    const int mode = viewerModeButton->currentId(kModeGroup);
    const int layout = viewerModeButton->currentId(kLayoutGroup);
    setViewerMode(mode, layout);
}

void ViewerToolbar::onEditorModeChanged() {
    // The editor mode makes a difference for grey images only; colour ones keep the button in both
    // cases.
    viewerModeWidget->setVisible(viewerModeOffered());
}

void ViewerToolbar::onStylistStyleChanged() {
    const ApplicationStylist* stylist = ApplicationStylist::instance();
    // Without a stylist the bar takes the normal look, with separators 22 high.
    const bool normal = stylist == nullptr || stylist->isNormalTheme();
    hLine->setVisible(normal);
    const int lineHeight = stylist != nullptr ? stylist->toolbarSeparatorHeight() : 22;
    for (VerticalLine* line : viewerControlsWidget->findChildren<VerticalLine*>()) {
        line->lineHeight = lineHeight;
        // lineHeight is a plain field, so setting it repaints nothing by itself.
        line->update();
    }
}

void ViewerToolbar::setZoomIndex(int index) {
    // Making the entry current reports back through the button; one signal
    // per request is enough.
    if (settingZoomIndex_) return;
    {
        FlagGuard guard(settingZoomIndex_);
        zoomButton->setCurrentAction(index);
    }
    // Sent after the guard has ended, so a receiver may itself call setZoomIndex. It is sent even
    // when the index was already current.
    emit zoomIndexChanged(index);
}

void ViewerToolbar::setViewerMode(int mode, int layout) {
    {
        FlagGuard guard(settingViewerMode_);
        viewerModeButton->setCurrentAction(mode, kModeGroup);
        viewerModeButton->setCurrentAction(layout, kLayoutGroup);
    }
    // One signal for both groups, sent once both are set and the flag is down again.
    emit viewerModeChanged(mode, layout);
}

void ViewerToolbar::setLevelAdjustment(int level) {
    // When the slider itself reports, it already holds the level and is left alone. A level from
    // code moves it with its signals blocked, so that levelAdjustmentChanged goes out once and not
    // twice.
    if (levelAdjustmentSlider->preciseValue() != level) {
        const QSignalBlocker blocker(levelAdjustmentSlider);
        levelAdjustmentSlider->setPreciseValue(level);
    }
    resetLevelAdjustmentButton->setIcon(
        QIcon(level == 50 ? kBrightnessIcon : kBrightnessAdjustedIcon));
    emit levelAdjustmentChanged(level);
}

void ViewerToolbar::updateCoordsOrSize(Bool, QPoint pixel, QSize selectionSize, float value0,
                                       float value1, float value2, float value3, QSize,
                                       int sampleType) {
    // Only the captions stay when the pixel is (-1, -1) or value3 is 0; the label widths do not
    // change.
    if (pixel == QPoint(-1, -1) || value3 == 0.0f) {
        rLabel->setText(tr("R:"));
        gLabel->setText(tr("G:"));
        bLabel->setText(tr("B:"));
    } else {
        rLabel->setText(channelText(tr("R:"), value0));
        gLabel->setText(channelText(tr("G:"), value1));
        bLabel->setText(channelText(tr("B:"), value2));
    }
    // isEmpty is true as soon as either side is zero or less, so a selection without area shows no
    // numbers.
    if (selectionSize.isEmpty()) {
        wLabel->setText(tr("W:"));
        hLabel->setText(tr("H:"));
    } else {
        wLabel->setText(tr("W:") + QString::number(selectionSize.width()));
        hLabel->setText(tr("H:") + QString::number(selectionSize.height()));
    }
    const QString info = imageInfoText(sampleType, true);
    if (sizeLabel->text() != info) sizeLabel->setText(info);
}

void ViewerToolbar::setControlGroupsVisible(bool main, bool viewerMode, bool info) {
    // The mode button is switched apart from the main group, because a grey image can show the
    // rest of the bar without it.
    viewerModeWidget->setVisible(viewerMode);
    for (QWidget* widget :
         {static_cast<QWidget*>(buttonsLine), static_cast<QWidget*>(levelsPresetLine),
          static_cast<QWidget*>(whLine), static_cast<QWidget*>(sizeLeftLine), whWidget, rgbWidget,
          levelAdjustmentWidget, sizeWidget}) {
        widget->setVisible(main);
    }
    for (QWidget* widget : {static_cast<QWidget*>(sizeLine), static_cast<QWidget*>(isoLine),
                            isoWidget, infoButtonWidget}) {
        widget->setVisible(info);
    }
}

void ViewerToolbar::fixLabelWidth(const QString& caption, QLabel* label, int maxValue, int decimals,
                                  bool gap) {
    // Measures the longest text expected, so the bar does not shift as values change: "R:" with
    // 255 and two decimals is measured as "R:888.88". A gap adds 4 pixels to the width.
    QString digits = widestDigits(maxValue);
    if (decimals > 0) digits += QStringLiteral(".") + QString(decimals, QLatin1Char('8'));
    label->setFixedWidth(labelWidthFor(label, caption + digits) + (gap ? 4 : 0));
}

void ViewerToolbar::fixSizeLabelWidth(const QString& sizelessInfo, QLabel* label, int64_t width,
                                      int64_t height) {
    // The order of the parts differs from the shown text, but the characters are as many: 1920 by
    // 1080 adds "8888x8888" to the text without a size.
    const QString sample =
        sizelessInfo + widestDigits(width) + QStringLiteral("x") + widestDigits(height);
    label->setFixedWidth(labelWidthFor(label, sample));
}

bool ViewerToolbar::viewerModeOffered() const {
    const ImageIO* image = inputImage();
    // An image not yet allocated counts as none, just as in onImageChanged.
    if (image == nullptr || image->allocated == 0) return false;
    if (image->singleBuffer == 0) return true;
    return editorForm != nullptr && editorForm->editorMode == 1;
}

}  // namespace lumora
