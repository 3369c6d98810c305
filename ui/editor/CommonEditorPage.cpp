#include "ui/editor/CommonEditorPage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QQueue>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/FreqImage.h"
#include "app/LumoraOptions.h"
#include "app/PXTask.h"
#include "app/SettingsHelpers.h"
#include "app/SettingsStores.h"
#include "engine/image/Image.h"
#include "imagefiles/ImageIO.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/editor/CommonSidePanel.h"
#include "ui/editor/CommonToolbar.h"
#include "ui/editor/NavigatorSidePanel.h"
#include "ui/editor/SidePanelScrollArea.h"
#include "ui/editor/ViewerToolbar.h"
#include "ui/viewer/WidgetHelpers.h"
#include "ui/viewer/ZoomFactors.h"
#include "ui/viewer/ZoomView.h"

namespace lumora {

namespace {

constexpr int kLayout2x2 = 0;
constexpr int kLayout1Plus3 = 1;

struct ModeEntry {
    const char* text;
    const char* icon;
};
const ModeEntry kModeEntries[] = {
    {"Normal", "ModeNormal_16x15"},     {"RGB", "ChannelRGB_16x14"},
    {"YCrCb", "ChannelYCrCb_16x14"},    {"Y Freq", "ChannelYFreq_16x14"},
    {"Cr Freq", "ChannelCrFreq_16x14"}, {"Cb Freq", "ChannelCbFreq_16x14"},
};

// "ViewerMode" as one number, from before the layout was stored apart.
CommonEditorPage::ModeLayout olderViewerMode(int mode) {
    if (mode < 1 || mode > 10) return {0, 0};
    return {(mode + 1) / 2, (mode + 1) % 2};
}

bool hasPixels(const Image* image) {
    return image != nullptr && image->allocated != 0;
}

// The picture with every colour channel scaled by its factor, alpha kept.
QPixmap tinted(const QString& file, double r, double g, double b) {
    QImage image(file);
    if (image.isNull()) return QPixmap();
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            row[x] = qRgba(int(qRed(p) * r), int(qGreen(p) * g), int(qBlue(p) * b), qAlpha(p));
        }
    }
    return QPixmap::fromImage(image);
}

}  // namespace

int viewerModeToFreqChannel(int mode) {
    return mode >= 3 && mode <= 5 ? mode - 2 : 0;
}

int viewerModeToDisplayMode(int mode, int layout, int view) {
    if (view < 1 || view > 3 || mode < 1 || mode > 5) return 0;
    if (mode == 1) {
        if (view == 3) return 3;
        const bool redFirst = layout == kLayout1Plus3;
        return (view == 1) == redFirst ? 1 : 2;
    }
    // YCrCb: 4..6; the frequency modes: three bands of their channel.
    return mode == 2 ? 3 + view : 7 + (mode - 3) * 3 + (view - 1);
}

CommonEditorPage::CommonEditorPage(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    connect(viewerFrame, &ViewerFrame::painted, this, &CommonEditorPage::drawSideButtons);
    connect(viewerFrame, &ViewerFrame::mousePressed, this, &CommonEditorPage::onSideButtonPressed);
    buildSideButtonPixmaps();
}

ZoomView* CommonEditorPage::createView(bool) {
    return new ZoomView(this);
}

bool CommonEditorPage::isCalculating() {
    const PXTask* task = form != nullptr ? form->task : nullptr;
    return task != nullptr && task->freqImage != nullptr && task->freqImage->inProgress();
}

void CommonEditorPage::setupViewerArea(BaseFiltrationTaskEditorForm* window) {
    if (form != nullptr || window == nullptr) return;
    form = window;
    connect(form, &BaseFiltrationTaskEditorForm::controlsStateChanged, this,
            &CommonEditorPage::updateMenuItemsState);

    mainView = createView(true);
    mainView->setObjectName(QStringLiteral("0"));
    connectSideButtons(mainView);

    viewerFrameLayout = new QVBoxLayout(viewerFrame);
    viewerFrameLayout->setContentsMargins(1, 1, 1, 1);
    viewerFrameLayout->setSpacing(0);
    viewerToolbar = new ViewerToolbar(viewerFrame);
    viewerFrameLayout->addWidget(viewerToolbar);

    for (int index = 0; index < kZoomFactorCount; ++index) {
        const double factor = zoomFactorByIndex(index);
        viewerToolbar->addZoomItem(index, factor, factor == 1.0);
    }
    viewerToolbar->setZoomIndex(mainView->zoomIndex);
    for (int mode = 0; mode <= maxViewerMode() && mode < 6; ++mode) {
        viewerToolbar->addViewerModeItem(
            mode, tr(kModeEntries[mode].text),
            QStringLiteral(":/new/prefix1/%1.png").arg(kModeEntries[mode].icon), false);
    }
    viewerToolbar->addViewerLayoutItem(kLayout2x2, tr("2x2"), ":/new/prefix1/Mode2x2.png", true);
    viewerToolbar->addViewerLayoutItem(kLayout1Plus3, tr("1+3"), ":/new/prefix1/Mode1+3.png",
                                       false);
    viewerToolbar->setViewerMode(0, 0);

    connect(viewerToolbar, &ViewerToolbar::zoomIndexChanged, mainView, &ZoomView::changeZoom);
    connect(mainView, &ZoomView::zoomIndexChanged, viewerToolbar, &ViewerToolbar::setZoomIndex);
    connect(viewerToolbar, &ViewerToolbar::zoomToFitTriggered, mainView,
            qOverload<>(&ZoomView::zoomFit));
    connect(viewerToolbar, &ViewerToolbar::viewerModeChanged, this,
            qOverload<int, int>(&CommonEditorPage::setViewerMode));
    connect(this, &CommonEditorPage::viewerModeChanged, viewerToolbar,
            &ViewerToolbar::setViewerMode);
    connect(viewerToolbar, &ViewerToolbar::levelAdjustmentChanged, this,
            &CommonEditorPage::setLevelAdjustment);
    connect(this, &CommonEditorPage::levelAdjustmentChanged, viewerToolbar,
            &ViewerToolbar::setLevelAdjustment);
    connect(viewerToolbar, &ViewerToolbar::needToSetFocusOnViewerArea, viewerFrame,
            qOverload<>(&QWidget::setFocus));

    setViewerMode(viewerMode, viewerLayout, true);

    viewerToolbar->editorForm = form;
    viewerToolbar->connectToEditor();
    connect(form, &BaseFiltrationTaskEditorForm::srcImageChanged, this,
            &CommonEditorPage::onSrcImageChanged);
    connect(form, &BaseFiltrationTaskEditorForm::editorModeChanged, this,
            &CommonEditorPage::onEditorModeChanged);

    for (CommonSidePanel* panel : {standardPanel, advancedPanel}) {
        if (panel == nullptr) continue;
        panel->hide();
        panel->page = this;
        panel->connectToEditor();
    }
    // The panel scrolls in a window too short for it (a large scale factor).
    auto* scrollArea = new SidePanelScrollArea(sidePanelContainerWidget);
    scrollArea->setPanels({standardPanel, advancedPanel});
    sidePanelLayout = new QVBoxLayout(scrollArea->widget());
    sidePanelLayout->setContentsMargins(2, 0, 3, 0);
    sidePanelLayout->setSpacing(0);
    embedSidePanelAccordingToEditorMode();
    connect(form, &BaseFiltrationTaskEditorForm::editorModeChanged, this,
            &CommonEditorPage::embedSidePanelAccordingToEditorMode);

    if (pageToolbar != nullptr) {
        auto* toolbarLayout = new QHBoxLayout(toolbarContainerWidget);
        toolbarLayout->setContentsMargins(0, 0, 0, 0);
        toolbarLayout->setSpacing(0);
        toolbarLayout->addWidget(pageToolbar);
        toolbarLayout->activate();
        pageToolbar->page = this;
        pageToolbar->connectToEditor();
    }

    connect(form, &BaseFiltrationTaskEditorForm::taskChanged, this,
            &CommonEditorPage::onTaskChanged);
    connect(form, &BaseFiltrationTaskEditorForm::afterTaskChanged, this,
            &CommonEditorPage::onAfterTaskChanged);

    // Check boxes take the focus by click and by tab alike.
    QQueue<QWidget*> queue;
    queue.enqueue(this);
    while (!queue.isEmpty()) {
        QWidget* widget = queue.dequeue();
        if (qobject_cast<QCheckBox*>(widget) != nullptr) widget->setFocusPolicy(Qt::StrongFocus);
        for (QWidget* child :
             widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            queue.enqueue(child);
        }
    }
}

void CommonEditorPage::setControlsEnabled(int flags, bool enabled) {
    if ((flags & 1) != 0 && pageToolbar != nullptr) pageToolbar->setEnabled(enabled);
    if ((flags & 2) != 0 && mainView != nullptr) mainView->setEnabled(enabled);
    if ((flags & 4) != 0 && viewerToolbar != nullptr) viewerToolbar->setEnabled(enabled);
    if ((flags & 8) != 0) {
        for (CommonSidePanel* panel : {standardPanel, advancedPanel}) {
            if (panel != nullptr) panel->setEnabled(enabled);
        }
    }
}

void CommonEditorPage::retryViewerMode() {
    setViewerMode(requestedModeLayout.mode, requestedModeLayout.layout, false);
}

void CommonEditorPage::restoreViewerSettings() {
    if (userSettings == nullptr) return;
    bool layoutStored = false;
    const int layout =
        readIntSetting(*userSettings, QStringLiteral("ViewerLayout"), 0, 0, 1, &layoutStored);
    // Without a layout the mode is one of the older single numbers.
    const int mode = layoutStored ? readIntSetting(*userSettings, QStringLiteral("ViewerMode"), 0,
                                                   0, maxViewerMode())
                                  : readIntSetting(*userSettings, QStringLiteral("ViewerMode"), 0);
    const ModeLayout pair = layoutStored ? ModeLayout{mode, layout} : olderViewerMode(mode);
    setViewerMode(pair.mode, pair.layout, false);
}

SettingsValues CommonEditorPage::viewerSettings() const {
    return {{QStringLiteral("ViewerMode"), viewerMode},
            {QStringLiteral("ViewerLayout"), viewerLayout}};
}

void CommonEditorPage::embedSidePanelAccordingToEditorMode() {
    if (sidePanelLayout == nullptr) return;
    const bool advanced = form != nullptr && form->editorMode == 1;
    CommonSidePanel* wanted = advanced && advancedPanel != nullptr ? advancedPanel : standardPanel;
    QLayoutItem* first = sidePanelLayout->itemAt(0);
    QWidget* current = first != nullptr ? first->widget() : nullptr;
    if (current != nullptr && current == wanted) return;
    sidePanelContainerWidget->setUpdatesEnabled(false);
    if (current != nullptr) {
        current->hide();
        sidePanelLayout->removeWidget(current);
    }
    if (wanted != nullptr) {
        sidePanelLayout->addWidget(wanted);
        wanted->show();
    }
    sidePanelContainerWidget->setUpdatesEnabled(true);
}

// ---- Show-navigator side button ----

void CommonEditorPage::buildSideButtonPixmaps() {
    const QColor average = averageBrushColor(viewerFrame->palette().brush(QPalette::Window));
    const int top = std::max({average.red(), average.green(), average.blue()});
    const double r = top == 0 ? 1.0 : double(average.red()) / top;
    const double g = top == 0 ? 1.0 : double(average.green()) / top;
    const double b = top == 0 ? 1.0 : double(average.blue()) / top;
    sideButtonMiddle = tinted(QStringLiteral(":/new/prefix1/ShowNavigatorL.png"), r, g, b);
    sideButtonFiller = tinted(QStringLiteral(":/new/prefix1/ShowNavigatorFillerL.png"), r, g, b);
    sideButtonTop = tinted(QStringLiteral(":/new/prefix1/ShowNavigatorTopL.png"), r, g, b);
    sideButtonBottom = tinted(QStringLiteral(":/new/prefix1/ShowNavigatorBottomL.png"), r, g, b);
}

int CommonEditorPage::navigatorHeight() const {
    return form != nullptr && form->navigator != nullptr ? form->navigator->height() : 0;
}

QRect CommonEditorPage::sideButtonGeometry(QPixmap* picture) const {
    const int h = navigatorHeight();
    const int d = std::max(h - 50, 49);
    const int w = sideButtonMiddle.width();
    const bool atTop = lumoraOptions == nullptr || lumoraOptions->navigatorPosition == 0;
    const int toolbarHeight = viewerToolbar != nullptr ? viewerToolbar->height() : 0;
    const int y = atTop ? (h - d) / 2 : viewerFrame->height() - toolbarHeight - (d + h) / 2;
    if (picture != nullptr && w > 0) {
        QPixmap button(w, d);
        button.fill(Qt::transparent);
        QPainter painter(&button);
        const int middleTop = int(std::lround(d / 2.0 - sideButtonMiddle.height() / 2.0));
        const int middleBottom = middleTop + sideButtonMiddle.height();
        const int fillFrom = sideButtonTop.height();
        const int fillTo = d - sideButtonBottom.height();
        const QPixmap fillerRow = sideButtonFiller.copy(0, 0, sideButtonFiller.width(), 1);
        for (int row = fillFrom; row < fillTo; ++row) {
            if (row >= middleTop && row < middleBottom) continue;
            painter.drawPixmap(0, row, fillerRow);
        }
        painter.drawPixmap(0, 0, sideButtonTop);
        painter.drawPixmap(0, d - sideButtonBottom.height(), sideButtonBottom);
        painter.drawPixmap(0, middleTop, sideButtonMiddle);
        painter.end();
        *picture = button;
    }
    return QRect(1, y, w, d);
}

void CommonEditorPage::drawSideButtons(QWidget* widget) {
    if (mainView == nullptr || !mainView->hasImage() || widget == nullptr) return;
    QPixmap picture;
    const QRect button = sideButtonGeometry(&picture);
    if (picture.isNull()) return;
    // Views paint onto their viewport.
    auto* view = qobject_cast<ZoomView*>(widget);
    QWidget* target = view != nullptr ? view->viewport() : widget;
    const QPoint offset = target->mapTo(viewerFrame, QPoint(0, 0));
    const QRect local = button.translated(-offset);
    if (!local.intersects(target->rect())) return;
    QPainter painter(target);
    if (lumoraOptions != nullptr && lumoraOptions->colorTheme == 1) painter.setOpacity(0.65);
    painter.drawPixmap(local.topLeft(), picture);
}

void CommonEditorPage::onSideButtonPressed(QWidget*, QMouseEvent* event, bool& handled) {
    if (form == nullptr || mainView == nullptr || !mainView->hasImage()) return;
    const QPoint at = viewerFrame->mapFromGlobal(event->globalPos());
    if (!sideButtonGeometry().contains(at)) return;
    form->toggleNavigator();
    handled = true;
}

void CommonEditorPage::connectSideButtons(ZoomView* view) {
    connect(view, &ZoomView::painted, this, &CommonEditorPage::drawSideButtons);
    connect(view, &ZoomView::mousePressed, this, &CommonEditorPage::onSideButtonPressed);
}

// ---- Frequency image ----

void CommonEditorPage::releaseFreqImage() {
    for (ZoomView* view : views) {
        if (view != nullptr) view->setFreqImage(nullptr);
    }
    if (mainView != nullptr && !views.contains(mainView)) mainView->setFreqImage(nullptr);
}

void CommonEditorPage::onSrcFreqImageChanged() {
    PXTask* task = form != nullptr ? form->task : nullptr;
    if (task == nullptr || task->freqImage == nullptr || mainView == nullptr) return;
    FreqImage* freq = task->freqImage;
    // A view gets the component image only when no worker writes it and none
    // is about to.
    const bool computed = freq->needsUpdate == 0 && !freq->inProgress() && freq->component != 0 &&
                          hasPixels(freq->image);
    if (!computed) {
        releaseFreqImage();
        if (freq->needsUpdate != 0 && isWindowsCurrentPage()) freq->startThread();
        return;
    }
    mainView->setFreqImage(freq->image);
}

void CommonEditorPage::onFreqImageAllocateFailed() {
    const ModeLayout requested = requestedModeLayout;
    const ModeLayout previous = previousModeLayout;
    setViewerMode(previous.mode, previous.layout, false);
    requestedModeLayout = requested;
    previousModeLayout = previous;
}

void CommonEditorPage::onTaskChanged(PXTask* oldTask, PXTask* newTask) {
    if (oldTask != nullptr) {
        if (oldTask->freqImage != nullptr) {
            disconnect(oldTask->freqImage, &FreqImage::freqImageChanged, this,
                       &CommonEditorPage::onSrcFreqImageChanged);
            disconnect(oldTask->freqImage, &FreqImage::inProgressChanged, this,
                       &CommonEditorPage::onSrcFreqImageChanged);
        }
        disconnect(oldTask, &PXTask::freqImageAllocateFailed, this,
                   &CommonEditorPage::onFreqImageAllocateFailed);
    }
    // The views let go of the old task's component image with the task.
    releaseFreqImage();
    if (newTask != nullptr) {
        if (newTask->freqImage != nullptr) {
            connect(newTask->freqImage, &FreqImage::freqImageChanged, this,
                    &CommonEditorPage::onSrcFreqImageChanged);
            // A worker that starts from elsewhere also takes the image away
            // from the views.
            connect(newTask->freqImage, &FreqImage::inProgressChanged, this,
                    &CommonEditorPage::onSrcFreqImageChanged);
        }
        connect(newTask, &PXTask::freqImageAllocateFailed, this,
                &CommonEditorPage::onFreqImageAllocateFailed, Qt::DirectConnection);
    }
}

// ---- Image and modes ----

void CommonEditorPage::onSrcImageChanged() {
    updateViewerModeEntries();
    setViewerMode(viewerMode, viewerLayout, false);
    if (mainView == nullptr) return;
    PXTask* task = form != nullptr ? form->task : nullptr;
    if (task != nullptr && hasPixels(task->inputImage)) {
        mainView->setSrcImage(task->inputImage, task->maskImage, task->maskRect);
    } else {
        mainView->setSrcImage(nullptr, nullptr, QRect(0, 0, -1, -1));
    }
}

void CommonEditorPage::onEditorModeChanged() {
    updateViewerModeEntries();
    if (form != nullptr && form->editorMode == 0 && viewerMode > 2) {
        setViewerMode(0, viewerLayout, false);
    }
}

void CommonEditorPage::updateViewerModeEntries() {
    if (viewerToolbar == nullptr) return;
    const Image* input =
        form != nullptr && form->task != nullptr ? form->task->inputImage : nullptr;
    const bool grey = hasPixels(input) && input->singleBuffer != 0;
    const bool advanced = form != nullptr && form->editorMode == 1;
    viewerToolbar->setViewerModesVisible({1, 2}, !grey);
    viewerToolbar->setViewerModesVisible({3}, advanced);
    viewerToolbar->setViewerModesVisible({4, 5}, advanced && !grey);
}

void CommonEditorPage::setViewerMode(int mode, int layout, Bool force) {
    const int allowed = allowedViewerMode(mode);
    if (viewerToolbar != nullptr) {
        viewerToolbar->setViewerLayoutsEnabled({kLayout2x2, kLayout1Plus3}, allowed != 0);
    }
    if (allowed == viewerMode && layout == viewerLayout && !force) return;
    const int oldMode = viewerMode;
    previousModeLayout = {viewerMode, viewerLayout};
    viewerMode = allowed;
    viewerLayout = layout;
    requestedModeLayout = {allowed, layout};
    const bool inPlace = oldMode != 0 && allowed != 0 && oldMode != allowed &&
                         layout == previousModeLayout.layout && views.size() == 4 && !force;
    if (inPlace) {
        for (int view = 1; view < 4; ++view) {
            views[view]->setViewMode(viewerModeToDisplayMode(allowed, layout, view));
        }
    } else if (mainView != nullptr) {
        rebuildViews(allowed, layout);
    }
    if (isWindowsCurrentPage() && form->task != nullptr) {
        form->task->setFreqImageChannel(viewerModeToFreqChannel(allowed));
    }
    if (!inPlace && mainView != nullptr) {
        viewerFrame->setUpdatesEnabled(true);
        ZoomView::postSyncLinkedViews(mainView);
    }
    emit viewerModeChanged(allowed, layout);
}

void CommonEditorPage::rebuildViews(int mode, int layout) {
    viewerFrame->setUpdatesEnabled(false);
    for (ZoomView* view : views) view->links.clear();
    for (int index = 1; index < views.size(); ++index) delete views[index];
    views.clear();
    if (viewGrid != nullptr) {
        viewGrid->removeWidget(mainView);
        delete viewGrid;
        viewGrid = nullptr;
    }
    if (viewerToolbar != nullptr) {
        disconnect(mainView, &ZoomView::mouseCoordsChanged, viewerToolbar,
                   &ViewerToolbar::updateCoordsOrSize);
    }
    viewGrid = new QGridLayout();
    viewGrid->setSpacing(1);
    viewerFrameLayout->insertLayout(0, viewGrid, 1);

    views.append(mainView);
    if (mode != 0) {
        for (int index = 1; index < 4; ++index) {
            ZoomView* view = createView(false);
            view->setObjectName(QString::number(index));
            view->setViewMode(viewerModeToDisplayMode(mode, layout, index));
            views.append(view);
        }
        if (layout == kLayout1Plus3) {
            for (int column = 0; column < 3; ++column) viewGrid->setColumnStretch(column, 1);
            viewGrid->setRowStretch(0, 2);
            viewGrid->setRowStretch(1, 1);
            viewGrid->addWidget(mainView, 0, 0, 1, 3);
            for (int index = 1; index < 4; ++index) viewGrid->addWidget(views[index], 1, index - 1);
        } else {
            for (int i = 0; i < 2; ++i) {
                viewGrid->setColumnStretch(i, 1);
                viewGrid->setRowStretch(i, 1);
            }
            viewGrid->addWidget(mainView, 0, 0);
            viewGrid->addWidget(views[1], 0, 1);
            viewGrid->addWidget(views[2], 1, 0);
            viewGrid->addWidget(views[3], 1, 1);
        }
        for (ZoomView* view : views) {
            view->scrollBarsHidden = true;
            view->updateScrollBarPolicies();
            view->setDragPanEnabled(layout != kLayout1Plus3 || view == mainView);
            view->show();
        }
        connectSideButtons(layout == kLayout1Plus3 ? views[1] : views[2]);
    } else {
        auto* navigator =
            form != nullptr ? qobject_cast<NavigatorSidePanel*>(form->navigator) : nullptr;
        mainView->scrollBarsHidden = navigator != nullptr && navigator->unfolded;
        mainView->updateScrollBarPolicies();
        mainView->setDragPanEnabled(true);
        viewGrid->addWidget(mainView, 0, 0);
        viewGrid->setRowStretch(0, 1);
        viewGrid->setColumnStretch(0, 1);
    }
    mainView->show();
    linkViews(layout);
}

void CommonEditorPage::linkViews(int layout) {
    for (ZoomView* view : views) {
        if (viewerToolbar != nullptr) {
            connect(view, &ZoomView::mouseCoordsChanged, viewerToolbar,
                    &ViewerToolbar::updateCoordsOrSize, Qt::UniqueConnection);
        }
        for (ZoomView* other : views) {
            if (other == view) continue;
            ZoomViewLink link;
            link.view = other;
            link.syncImages = view == mainView;
            const bool oneIsMain = (view == mainView) != (other == mainView);
            link.copyScrollValues = !(layout == kLayout1Plus3 && oneIsMain);
            link.syncScrollWhileResizing = false;
            view->links.push_back(link);
        }
    }
}

void CommonEditorPage::setLevelAdjustment(int level) {
    if (level == levelAdjustment) return;
    levelAdjustment = level;
    if (mainView != nullptr) mainView->setLevelAdjustment(level);
    emit levelAdjustmentChanged(level);
}

void CommonEditorPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (mainView != nullptr) mainView->syncLinkedViews();
}

int CommonEditorPage::allowedViewerMode(int mode) const {
    const int editorMode = form != nullptr ? form->editorMode : 1;
    if (editorMode == 0 && mode >= 3) mode = 0;
    const Image* input =
        form != nullptr && form->task != nullptr ? form->task->inputImage : nullptr;
    // A grey image keeps only "Y Freq", and that only in Advanced mode.
    if (hasPixels(input) && input->singleBuffer != 0 && !(editorMode == 1 && mode == 3)) mode = 0;
    return mode;
}

bool CommonEditorPage::isWindowsCurrentPage() const {
    return form != nullptr && form->isCurrentPage(const_cast<CommonEditorPage*>(this));
}

}  // namespace lumora
