/*
 * Runs the plug-in's configuration window around one task. The constructor refreshes the stored
 * options, builds the generated form, strips it to two tabs, wires the signals, takes the task and
 * only then records the settings it opened with. Image, worker, tab and key events afterwards go
 * through a few shared helpers: updateControlsState decides what is enabled, and the tab handler
 * hands zoom, scroll and viewer mode from one page to the next. pageByTab, tabByPage and pages
 * translate between tabs and pages, and currentTab names the page in view. Work that has to wait
 * for the event loop is posted as custom events, and the destructor compares the settings with the
 * recorded ones and writes the differences.
 */
#include "ui/editor/FiltrationTaskEditorForm.h"

#include <QApplication>
#include <QGraphicsView>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QSizeGrip>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "app/CurrentDirs.h"
#include "app/LumoraOptions.h"
#include "app/MessageBoxes.h"
#include "app/PXTask.h"
#include "app/SettingsCommit.h"
#include "app/SettingsHelpers.h"
#include "app/SettingsStores.h"
#include "app/SettingsValues.h"
#include "app/WindowGeometry.h"
#include "app/WindowPlaceKeeper.h"
#include "engine/NoiseProfile.h"
#include "imagefiles/ImageIO.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/CommonToolbar.h"
#include "ui/editor/MainMenu.h"
#include "ui/editor/NavigatorSidePanel.h"
#include "ui/editor/WindowFitting.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/QForceToolTipEvent.h"
#include "ui/viewer/WidgetHelpers.h"
#include "ui/viewer/ZoomView.h"

namespace lumora {

// These stay 0 until the first window is constructed, so nothing may post or compare them before
// the constructor has registered all four.
int FiltrationTaskEditorForm::MenuVisibilityEventType = 0;
int FiltrationTaskEditorForm::EnablePageUpdatesEventType = 0;
int FiltrationTaskEditorForm::ZoomFitEnlargeEventType = 0;
int FiltrationTaskEditorForm::ZoomFitShrinkEventType = 0;

namespace {

// The menu closes before the window does.
constexpr int kApplyDelayMs = 200;
// Room below the editor area for the window's bottom row.
constexpr int kCentralExtraHeight = 26;

// These names identify values already in users' settings stores; with a changed name the window
// would no longer find what was saved under the old one.
const char kGeometryValueName[] = "JobWin";
const char kEditorModeKey[] = "AdvancedControlsMode";
const char kNavigatorVisibleKey[] = "NavigatorVisible";

// Events the window itself has no use for.
bool isSwallowedEvent(QEvent::Type type) {
    // event() reports these types as handled, so the base class never sees them when they are
    // delivered to the window itself. Child widgets still get their own.
    switch (type) {
        case QEvent::MouseMove:
        case QEvent::ShortcutOverride:
        case QEvent::HoverEnter:
        case QEvent::HoverLeave:
        case QEvent::HoverMove:
            return true;
        default:
            return false;
    }
}

// Only Shift, Control, Alt and Meta count. The keypad's Enter arrives with Qt::KeypadModifier set,
// and comparing the raw modifiers with NoModifier would reject it.
bool hasNoModifiers(const QKeyEvent* event) {
    const Qt::KeyboardModifiers held =
        event->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return held == Qt::NoModifier;
}

// Texts set in code translate in the class's own context, which is its
// name without the namespace.
QString translated(const char* source, int n = -1) {
    // A count of -1 means the text has no number; with a count of 0 or more Qt replaces %n by it,
    // so 8 turns "%n CPU core(s)" into "8 CPU core(s)" when no translation is loaded.
    return QCoreApplication::translate("FiltrationTaskEditorForm", source, nullptr, n);
}

// Without live options both this and fitWindowToFrameOption answer false, so the window neither
// zooms nor resizes itself.
bool autoZoomToFit() {
    return lumoraOptions != nullptr && lumoraOptions->autoZoomToFit != 0;
}

bool fitWindowToFrameOption() {
    return lumoraOptions != nullptr && lumoraOptions->fitWindowToFrame != 0;
}

// What other processes wrote since this one read the store: the options
// (made live) and the last-used folders.
void readSettingsAfresh() {
    refreshLiveOptions();
    if (currentDirs != nullptr && userSettings != nullptr) currentDirs->refresh(*userSettings);
}

}  // namespace

FiltrationTaskEditorForm::FiltrationTaskEditorForm(QWidget* parent, PXTask* initialTask)
    : BaseFiltrationTaskEditorForm(parent) {
    // This comes before the rest of the construction because the stored mode and the live options
    // are read further down.
    readSettingsAfresh();
    setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowMinimizeButtonHint);
    // Both tabs stay whole: a window fitted to a narrow clip widens to them
    // instead of scrolling the tab bar.
    modeTabs->setUsesScrollButtons(false);
    registerCustomEventType(MenuVisibilityEventType);
    registerCustomEventType(EnablePageUpdatesEventType);
    registerCustomEventType(ZoomFitEnlargeEventType);
    registerCustomEventType(ZoomFitShrinkEventType);
    addSizeGrip();
    // The hub's pointer is the one that a plain mainMenu means in this class, so it has to be set
    // before the lines below and the helpers they call use it.
    BaseFiltrationTaskEditorForm::mainMenu = Ui_filtrationTaskEditorForm::mainMenu;
    mainMenu->createActions();
    mainMenu->buildMenus();
    // The unused tabs go before connectControls links currentChanged, so removing them does not
    // run the tab handler while the page tables are still incomplete.
    removeUnusedTabs();
    connectControls();
    // The least height adds up the editor's own minimum, the margins and the bottom row: 400 with
    // margins of 9 and 9 gives 400 + 18 + 26 = 444.
    const QMargins margins = centralHorizontalLayout->contentsMargins();
    centralwidget->setMinimumHeight(editorWidget->minimumHeight() + margins.top() +
                                    margins.bottom() + kCentralExtraHeight);
    // setUpPages hands the first page's view to the navigator, so the panel has to exist by then.
    navigator = new NavigatorSidePanel(this);
    setUpPages();
    connect(navigatorPanel(), &NavigatorSidePanel::unfoldStateChanged, this,
            &FiltrationTaskEditorForm::onNavigatorUnfoldStateChanged);
    connect(navigatorPanel(), &NavigatorSidePanel::positionChanged, this,
            &FiltrationTaskEditorForm::onNavigatorPositionChangedFromNavigator);
    mainMenu->showNavigatorAction->setChecked(navigatorPanel()->unfolded);
    checkNavigatorPositionAction();
    // Only the page in view is listened to. onModeTabsCurrentChanged moves these connections along
    // whenever the tab changes.
    if (CommonEditorPage* page = currentPage()) {
        connect(page, &CommonEditorPage::viewerModeChanged, this,
                &FiltrationTaskEditorForm::onViewerModeChanged);
        if (page->mainView != nullptr) {
            connect(page->mainView, &ZoomView::zoomIndexChanged, this,
                    &FiltrationTaskEditorForm::onZoomIndexChanged);
        }
    }
    postEvent(MenuVisibilityEventType);
    // Installed on the application, the filter sees the events of every widget, which eventFilter
    // needs to hold back tool tips anywhere. Qt drops the filter when this object is destroyed.
    qApp->installEventFilter(this);

    // With the pointer null, setTask finds no previous task to stop or disconnect.
    task = nullptr;
    setTask(initialTask);
    currentPage()->restoreViewerSettings();
    currentEditorForm = this;
    // Mode 0 is Standard and 1 is Advanced; 0 is also used when there is no settings store.
    const int storedMode =
        userSettings != nullptr ? readIntSetting(*userSettings, kEditorModeKey, 0, 0, 1) : 0;
    BaseFiltrationTaskEditorForm::setEditorMode(storedMode);
    mainMenu->standardModeAction->setChecked(editorMode == 0);
    mainMenu->advancedModeAction->setChecked(editorMode == 1);
    if (task != nullptr) updateControlsState();
    // Taken last, after the viewer settings and the mode have been restored; taken earlier, those
    // restored values would look like changes made by the user and be written back on closing.
    viewSettingsAtOpen_ = viewSettings();
}

// The settings are written first because viewSettings still reads the navigator and the pages.
FiltrationTaskEditorForm::~FiltrationTaskEditorForm() {
    writeChangedSettings();
    delete navigator;
    navigator = nullptr;
}

// The viewer part comes from the first page alone. onViewerModeChanged passes a mode change in the
// current page on to the others, so one page can speak for both.
SettingsValues FiltrationTaskEditorForm::viewSettings() const {
    SettingsValues values = {
        {QLatin1String(kEditorModeKey), int(editorMode)},
        {QLatin1String(kNavigatorVisibleKey), storedFlag(navigatorPanel()->unfolded)},
    };
    if (const CommonEditorPage* page = firstPage()) values.insert(page->viewerSettings());
    return values;
}

// A maximised window keeps only that it was maximised; one never shown has
// no place of its own. Otherwise the keeper tells whether the place the
// window opened with, as the window manager framed it, was changed.
bool FiltrationTaskEditorForm::placeChanged() const {
    // For example, a window that opened maximised and still is gives false, while one that opened
    // maximised and was then restored gives true without asking the keeper.
    if (!placeAtOpen_.shown) return false;
    if (isMaximized() || placeAtOpen_.maximised) return isMaximized() != placeAtOpen_.maximised;
    const WindowPlaceKeeper* keeper = WindowPlaceKeeper::find(this);
    return keeper != nullptr && (keeper->movedSinceOpened() || keeper->resizedSinceOpened());
}

// Only what the user changed in this window: a value it merely read may
// have been changed since by another window, whose choice it must not undo.
void FiltrationTaskEditorForm::writeChangedSettings() {
    if (userSettings == nullptr) return;
    // An unchanged place counts as kept, and the geometry is then not saved at all. Otherwise the
    // flag carries the result of the save into the commit below, which covers place and values
    // together.
    const bool placed =
        !placeChanged() || saveWindowGeometry(*userSettings, kGeometryValueName, this);
    // If only the mode went from 0 to 1, the difference between the two snapshots is that one key,
    // and the navigator and viewer values stay as the store has them.
    SettingsValues changes = changedSettings(viewSettingsAtOpen_, viewSettings());
    const SettingsValues folders =
        currentDirs != nullptr ? currentDirs->changes() : SettingsValues();
    changes.insert(folders);
    // The folders of the file dialogs are kept now too, so that a store that
    // cannot be written is told while the user is still here.
    const bool kept = commitChangedSettings(
        *userSettings, changes,
        tr("The window's size and place, its mode and viewer, the navigator and the "
           "last-used folders"),
        placed);
    // The folders hear the outcome, together with exactly the set that was offered for writing.
    if (currentDirs != nullptr) currentDirs->noteCommitted(*userSettings, folders, kept);
}

void FiltrationTaskEditorForm::addSizeGrip() {
    auto* gripLayout = new QGridLayout(gripWidget);
    gripLayout->setContentsMargins(0, 0, 0, 0);
    sizeGrip = new QSizeGrip(gripWidget);
    gripLayout->addWidget(sizeGrip, 0, 0, Qt::AlignRight | Qt::AlignBottom);
    sizeGrip->show();
    editorWidget->setMinimumWidth(0);
}

// Each tab is taken out before its widget is deleted, since removeTab does not delete the page.
// The page pointers are cleared as well, because the pages went with their tabs.
void FiltrationTaskEditorForm::removeUnusedTabs() {
    modeTabs->removeTab(modeTabs->indexOf(inputTab));
    delete inputTab;
    inputTab = nullptr;
    inputPage = nullptr;
    modeTabs->removeTab(modeTabs->indexOf(outputTab));
    delete outputTab;
    outputTab = nullptr;
    outputPage = nullptr;
    // Tab 0 now shows page 1 (profile) and tab 1 page 2 (preview). tabByPage reads {-1, 0, 1, -1},
    // where -1 marks a page without a tab, and the entries of pages for those stay null, which is
    // why loops over pages test for null.
    pageByTab = {profilePageIndex, previewPageIndex};
    tabByPage[profilePageIndex] = 0;
    tabByPage[previewPageIndex] = 1;
    pages[profilePageIndex] = profilePage;
    pages[previewPageIndex] = previewPage;
    previousTab = currentTab = modeTabs->currentIndex();
}

void FiltrationTaskEditorForm::connectControls() {
    MainMenu* menu = mainMenu;
    // The menu is connected through triggered, which Qt emits for a user's choice but not for
    // setChecked. The handlers can therefore set check marks without calling themselves again.
    connect(menu->topLeftCornerAction, &QAction::triggered, this,
            &FiltrationTaskEditorForm::onNavigatorPositionChangedFromMenu);
    connect(menu->bottomLeftCornerAction, &QAction::triggered, this,
            &FiltrationTaskEditorForm::onNavigatorPositionChangedFromMenu);
    connect(menu->showNavigatorAction, &QAction::triggered, this,
            &FiltrationTaskEditorForm::toggleNavigator);
    connect(menu->applyAction, &QAction::triggered, this,
            &FiltrationTaskEditorForm::applyPluginDelayed);
    connect(applyButton, &QPushButton::clicked, this, &FiltrationTaskEditorForm::applyPlugin);
    connect(cancelButton, &QPushButton::clicked, this, &FiltrationTaskEditorForm::cancelPlugin);
    actionSetupButton->hide();
    connect(modeTabs, &QTabWidget::currentChanged, this,
            &FiltrationTaskEditorForm::onModeTabsCurrentChanged);
    if (ApplicationStylist* stylist = ApplicationStylist::instance()) {
        connect(stylist, &ApplicationStylist::styleApplied, this,
                &FiltrationTaskEditorForm::onStylistStyleChanged);
    }
}

// Two passes are needed: the first collects the widest button over all pages, the second applies
// it. If one toolbar needs 60 and the other 84, both get 84.
void FiltrationTaskEditorForm::setUpPages() {
    int buttonWidth = 0;
    for (CommonEditorPage* page : pages) {
        if (page == nullptr) continue;
        page->setupViewerArea(this);
        if (page->pageToolbar != nullptr) {
            maxButtonWidth(page->pageToolbar->buttonsWidget(), buttonWidth);
        }
    }
    if (CommonEditorPage* page = firstPage(); page != nullptr && page->mainView != nullptr) {
        page->mainView->setFocus(Qt::OtherFocusReason);
        navigatorPanel()->setZoomView(page->mainView);
    }
    // The page toolbars of all pages get buttons of one width.
    for (CommonEditorPage* page : pages) {
        if (page != nullptr && page->pageToolbar != nullptr) {
            arrangeButtonsInRow(page->pageToolbar->buttonsWidget(), buttonWidth);
        }
    }
}

// The base class's pointer holds the panel that the constructor made, so the cast holds from then
// until the destructor deletes it.
NavigatorSidePanel* FiltrationTaskEditorForm::navigatorPanel() const {
    return static_cast<NavigatorSidePanel*>(navigator);
}

// Pages in any viewer mode other than 0 are left as they are.
void FiltrationTaskEditorForm::applyNavigatorToSingleView(CommonEditorPage* page) {
    if (page == nullptr || page->mainView == nullptr || page->viewerMode != 0) return;
    page->mainView->scrollBarsHidden = navigatorPanel()->unfolded;
    page->mainView->updateScrollBarPolicies();
}

// ---- Task ----

void FiltrationTaskEditorForm::setTask(PXTask* newTask) {
    // The old task is detached completely, with its running job stopped first; otherwise its
    // signals would go on changing the controls of a window that shows another task.
    if (PXTask* oldTask = task) {
        if (oldTask->worker != nullptr && oldTask->currentFunction() != 0) {
            oldTask->stopThread(true);
        }
        disconnect(oldTask, &PXTask::threadCreated, this,
                   &FiltrationTaskEditorForm::updateControlsState);
        disconnect(oldTask, &PXTask::threadDestroyed, this,
                   &FiltrationTaskEditorForm::updateControlsState);
        disconnect(oldTask, &PXTask::freqImageAllocateFailed, this,
                   &FiltrationTaskEditorForm::onFreqImageAllocateFailed);
    }
    BaseFiltrationTaskEditorForm::setTask(newTask);
    // A worker starting or ending changes which controls may be used, so both signals lead to the
    // same refresh.
    connect(task, &PXTask::threadCreated, this, &FiltrationTaskEditorForm::updateControlsState);
    connect(task, &PXTask::threadDestroyed, this, &FiltrationTaskEditorForm::updateControlsState);
    // The connection is queued because the handler opens a question box. It then runs from this
    // window's event loop and not inside the call that emitted the signal.
    connect(task, &PXTask::freqImageAllocateFailed, this,
            &FiltrationTaskEditorForm::onFreqImageAllocateFailed, Qt::QueuedConnection);
    // The new task's channel is put to 0 and then set to the one the viewer mode needs, if that
    // mode has one. Without a page it stays 0.
    const CommonEditorPage* page = firstPage();
    const int channel = page != nullptr ? viewerModeToFreqChannel(page->viewerMode) : 0;
    task->setFreqImageChannel(0);
    if (channel != 0) task->setFreqImageChannel(channel);
}

void FiltrationTaskEditorForm::emitSrcImageChanged() {
    BaseFiltrationTaskEditorForm::emitSrcImageChanged();
    // An empty title with the value -1 drops any task text and rebuilds the window title, which
    // picks up the new image's name.
    setTaskTitle(QString(), -1);
    if (!inputHasPixels() || !(autoZoomToFit() || fitWindowToFrameOption())) return;
    // While a page switch is pending the zoom is posted, so that it acts on the page in view when
    // the event arrives. Both ways agree: fitting the window to the frame gives zoomFit(false),
    // automatic zoom alone gives zoomFit(true).
    if (pendingPageSwitch) {
        postEvent(fitWindowToFrameOption() ? ZoomFitShrinkEventType : ZoomFitEnlargeEventType);
        return;
    }
    if (auto* view = static_cast<ZoomView*>(currentView()))
        view->zoomFit(!fitWindowToFrameOption());
}

// ---- Title ----

QString FiltrationTaskEditorForm::buildWindowTitle() {
    // With an image named photo, 8 threads, 1 enabled GPU and gpuOnly off, the untranslated result
    // is "photo - Lumora plug-in (64-bit; using 8 CPU core(s) and 1 GPU(s))".
    QString title;
    if (inputHasPixels()) {
        const QString source = task->sourceName(false);
        if (!source.isEmpty()) title += source + QStringLiteral(" - ");
    }
    title += QStringLiteral("Lumora plug-in (64") + translated("-bit") + QStringLiteral("; using ");
    const int cpuThreads =
        lumoraOptions != nullptr ? static_cast<int>(lumoraOptions->numThreads) : 1;
    const int gpus = lumoraOptions != nullptr ? lumoraOptions->performance.enabledDeviceCount : 0;
    const bool gpuOnly = lumoraOptions != nullptr && lumoraOptions->performance.gpuOnly != 0;
    // The CPU is also named when gpuOnly is set but no GPU is enabled, so the list after "using"
    // is never empty.
    if (gpus == 0 || !gpuOnly) title += translated("%n CPU core(s)", cpuThreads);
    if (gpus > 0) {
        if (!gpuOnly) title += QStringLiteral(" and ");
        title += translated("%n GPU(s)", gpus);
    }
    title += QStringLiteral(")");
    // The task's text is shown only while its value is negative.
    if (!taskTitle.isEmpty() && taskTitleValue < 0) title += QStringLiteral(" - ") + taskTitle;
    return title;
}

void FiltrationTaskEditorForm::setTaskTitle(const QString& title, int64_t value) {
    taskTitle = title;
    taskTitleValue = value;
    const QString text = buildWindowTitle();
    if (text != windowTitle()) setWindowTitle(text);
}

// ---- Pages ----

int FiltrationTaskEditorForm::currentPageIndex() {
    // Gives -1 for a tab outside the table, which currentPage turns into a null page.
    return currentTab >= 0 && currentTab < pageByTab.size() ? pageByTab[currentTab] : -1;
}

// Pages without a tab are ignored. For the others the tab widget's currentChanged signal does the
// rest of the switch, so nothing else has to be updated here.
void FiltrationTaskEditorForm::setCurrentPage(int page) {
    if (page < 0 || page >= pageCount || tabByPage[page] < 0) return;
    modeTabs->setCurrentIndex(tabByPage[page]);
}

bool FiltrationTaskEditorForm::isCurrentPage(QWidget* page) {
    return page != nullptr && page == currentPage();
}

QGraphicsView* FiltrationTaskEditorForm::currentView() {
    CommonEditorPage* page = currentPage();
    return page != nullptr ? page->mainView : nullptr;
}

// With the input page gone this is the profile page, whichever tab is in view.
CommonEditorPage* FiltrationTaskEditorForm::firstPage() const {
    for (CommonEditorPage* page : pages) {
        if (page != nullptr) return page;
    }
    return nullptr;
}

CommonEditorPage* FiltrationTaskEditorForm::currentPage() {
    const int index = currentPageIndex();
    return index >= 0 && index < pageCount ? pages[index] : nullptr;
}

CommonEditorPage* FiltrationTaskEditorForm::pageOfTab(int tab) const {
    return tab >= 0 && tab < pageByTab.size() ? pages[pageByTab[tab]] : nullptr;
}

// Both pages come from the tab numbers, not from currentPage(), because currentTab still names the
// old tab until near the end of this handler.
void FiltrationTaskEditorForm::onModeTabsCurrentChanged(int index) {
    CommonEditorPage* oldPage = pageOfTab(previousTab);
    CommonEditorPage* newPage = pageOfTab(index);
    if (newPage == nullptr) return;
    previousView = oldPage != nullptr ? oldPage->mainView : nullptr;
    // Painting of the new page is held back while its view is being adjusted, so the steps in
    // between are not seen. The event posted below turns it on again.
    newPage->setUpdatesEnabled(false);
    if (oldPage != nullptr) {
        if (oldPage->mainView != nullptr) {
            disconnect(oldPage->mainView, &ZoomView::zoomIndexChanged, this,
                       &FiltrationTaskEditorForm::onZoomIndexChanged);
        }
        disconnect(oldPage, &CommonEditorPage::viewerModeChanged, this,
                   &FiltrationTaskEditorForm::onViewerModeChanged);
    }
    // The unique connections keep a page from calling the handlers twice for one signal, however
    // often its tab is visited.
    if (newPage->mainView != nullptr) {
        connect(newPage->mainView, &ZoomView::zoomIndexChanged, this,
                &FiltrationTaskEditorForm::onZoomIndexChanged, Qt::UniqueConnection);
    }
    connect(newPage, &CommonEditorPage::viewerModeChanged, this,
            &FiltrationTaskEditorForm::onViewerModeChanged, Qt::UniqueConnection);
    if (oldPage != nullptr) newPage->setLevelAdjustment(oldPage->levelAdjustment);
    // Scroll positions are carried over only when there is an image and both pages have a view.
    if (inputHasPixels() && newPage->mainView != nullptr && oldPage != nullptr &&
        oldPage->mainView != nullptr) {
        newPage->mainView->syncScrollFrom(oldPage->mainView, true);
        ZoomView::postSyncLinkedViews(newPage->mainView);
    }
    if (newPage->mainView != nullptr) navigatorPanel()->setZoomView(newPage->mainView);
    applyNavigatorToSingleView(newPage);
    // Posted, not done here: by the time the event is delivered currentTab has moved, so event()
    // enables updates on the new page.
    postEvent(EnablePageUpdatesEventType);
    previousTab = index;
    if (newPage->mainView != nullptr) newPage->mainView->setFocus(Qt::OtherFocusReason);
    // This precedes the signal so that its receivers, asking for the current page or view, get the
    // new one.
    currentTab = modeTabs->currentIndex();
    emit currentViewIndexChanged();
}

// Copying to the other pages cannot come back here, because only the current page's view is
// connected to this slot.
void FiltrationTaskEditorForm::onZoomIndexChanged() {
    CommonEditorPage* current = currentPage();
    if (current == nullptr || current->mainView == nullptr) return;
    for (CommonEditorPage* page : pages) {
        if (page != nullptr && page != current && page->mainView != nullptr) {
            page->mainView->copyZoomFrom(current->mainView);
        }
    }
}

// The other pages take over mode and layout at once, so a later tab change finds them already
// alike. As with the zoom, their own signals are not connected.
void FiltrationTaskEditorForm::onViewerModeChanged() {
    CommonEditorPage* current = currentPage();
    if (current == nullptr) return;
    for (CommonEditorPage* page : pages) {
        if (page != nullptr && page != current) {
            page->setViewerMode(current->viewerMode, current->viewerLayout, false);
        }
    }
    if (current->mainView != nullptr) navigatorPanel()->setZoomView(current->mainView);
}

// ---- Editor mode and controls ----

void FiltrationTaskEditorForm::setEditorMode(int mode) {
    // The check marks are set from editorMode after the base class has stored the mode, not from
    // the argument, so the menu shows what is in force.
    BaseFiltrationTaskEditorForm::setEditorMode(mode);
    MainMenu* menu = mainMenu;
    menu->standardModeAction->setChecked(editorMode == 0);
    menu->advancedModeAction->setChecked(editorMode == 1);
    if (task != nullptr) updateControlsState();
}

bool FiltrationTaskEditorForm::inputHasPixels() const {
    return task != nullptr && task->inputImage->allocated != 0;
}

bool FiltrationTaskEditorForm::profileIsBuilt() const {
    return task != nullptr && task->profile->analysis.built != 0;
}

// Filtering may go on in the background while the user works; any other running function locks the
// controls. A task has to be set, as the pointer is not tested here.
bool FiltrationTaskEditorForm::workerLeavesControlsUsable() const {
    if (task->worker == nullptr) return true;
    const LEThread::Funcs function = task->currentFunction();
    return function == LEThread::FilterAll || function == LEThread::Filter;
}

void FiltrationTaskEditorForm::updateControlsState() {
    const bool usable = workerLeavesControlsUsable();
    for (CommonEditorPage* page : pages) {
        if (page != nullptr) page->setControlsEnabled(4, inputHasPixels());
    }
    if (usable) {
        // Disabling the tabs takes the keyboard focus away from the view, so it is given back when
        // they are enabled again. On other refreshes the focus stays where the user put it.
        if (!modeTabs->isEnabled()) {
            modeTabs->setEnabled(true);
            if (QGraphicsView* view = currentView()) view->setFocus(Qt::OtherFocusReason);
        }
        enableTabsForTask();
    } else {
        modeTabs->setEnabled(false);
    }
    mainMenu->setEnabled(usable);
    enableApplyAndCancel(usable);
    BaseFiltrationTaskEditorForm::updateControlsState();
}

// The profile page needs an image; the preview needs a built profile too.
void FiltrationTaskEditorForm::enableTabsForTask() {
    auto pageEnabled = [this](int page) {
        switch (page) {
            case inputPageIndex:
                return true;
            case profilePageIndex:
                return inputHasPixels();
            default:
                return inputHasPixels() && profileIsBuilt();
        }
    };
    // The move to another tab happens before any tab is disabled, so the choice is made here: the
    // nearest usable tab to the left. If the preview is open and the profile is no longer built,
    // tab 1 gives way to tab 0. With no image no tab qualifies, the current one stays and both are
    // disabled.
    const int current = modeTabs->currentIndex();
    if (current >= 0 && !pageEnabled(pageByTab[current])) {
        for (int tab = current - 1; tab >= 0; --tab) {
            if (pageEnabled(pageByTab[tab])) {
                modeTabs->setCurrentIndex(tab);
                break;
            }
        }
    }
    for (int tab = 0; tab < pageByTab.size(); ++tab) {
        modeTabs->setTabEnabled(tab, pageEnabled(pageByTab[tab]));
    }
}

// Apply is offered only while the output image is not ready. The buttons' state also governs the
// keyboard, since keyPressEvent asks them before acting on Enter or Escape.
void FiltrationTaskEditorForm::enableApplyAndCancel(bool usable) {
    const bool canApply =
        usable && inputHasPixels() && profileIsBuilt() && !task->outputImage.isReady();
    applyButton->setEnabled(canApply);
    mainMenu->applyAction->setEnabled(canApply);
    cancelButton->setEnabled(usable);
}

// ---- Apply, Cancel and the frequency image ----

void FiltrationTaskEditorForm::applyPlugin() {
    task->applied = 1;
    close();
}

void FiltrationTaskEditorForm::applyPluginDelayed() {
    // With this window as the context object, Qt drops the call if the window is destroyed before
    // the delay is over.
    QTimer::singleShot(kApplyDelayMs, this, &FiltrationTaskEditorForm::applyPlugin);
}

// Differs from applyPlugin only in leaving the applied flag untouched.
void FiltrationTaskEditorForm::cancelPlugin() {
    close();
}

void FiltrationTaskEditorForm::onFreqImageAllocateFailed() {
    const QMessageBox::StandardButton answer = askConfirmation(
        QStringLiteral("Lumora failed to allocate memory required to switch to a frequency "
                       "viewer mode.\n\nShould Lumora retry the attempt?"),
        QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry, this);
    // Any answer but Retry, including closing the box, ends the matter.
    if (answer != QMessageBox::Retry) return;
    if (CommonEditorPage* page = currentPage()) page->retryViewerMode();
}

void FiltrationTaskEditorForm::onStylistStyleChanged() {
    // Setting the weight twice makes the tab bar build its bold font anew
    // for the new style.
    QFont font = modeTabs->font();
    font.setWeight(QFont::Normal);
    modeTabs->setFont(font);
    font.setWeight(QFont::Bold);
    modeTabs->setFont(font);
}

// ---- Navigator ----

void FiltrationTaskEditorForm::onNavigatorUnfoldStateChanged() {
    // The menu's check mark follows the panel's own state, whether it was folded from the menu or
    // from the panel.
    mainMenu->showNavigatorAction->setChecked(navigatorPanel()->unfolded);
    applyNavigatorToSingleView(currentPage());
}

void FiltrationTaskEditorForm::toggleNavigator() {
    navigatorPanel()->setUnfolded(!navigatorPanel()->unfolded);
}

void FiltrationTaskEditorForm::onNavigatorPositionChangedFromMenu() {
    if (lumoraOptions == nullptr) return;
    MainMenu* menu = mainMenu;
    // Position 1 is the bottom left corner and 0 the top left. If neither action is checked, the
    // result is 0.
    const bool bottom =
        !menu->topLeftCornerAction->isChecked() && menu->bottomLeftCornerAction->isChecked();
    lumoraOptions->navigatorPosition = bottom ? 1 : 0;
    storeNavigatorCorner();
    // The option is set before the panel is placed and keeps its current size in the move.
    navigatorPanel()->placeInParent(navigator->width(), navigator->height());
    if (!navigatorPanel()->unfolded) {
        // The side button moves to the other corner.
        if (CommonEditorPage* page = currentPage()) {
            page->hide();
            page->show();
        }
    }
}

void FiltrationTaskEditorForm::onNavigatorPositionChangedFromNavigator() {
    // Here the panel has already moved, so only the menu and the store have to catch up.
    checkNavigatorPositionAction();
    storeNavigatorCorner();
}

// The corner is one of the options, which never hold a choice the store
// lacks: it is written as soon as the user picks it.
void FiltrationTaskEditorForm::storeNavigatorCorner() {
    if (lumoraOptions == nullptr || userSettings == nullptr) return;
    lumoraOptions->commitChanges(*userSettings, tr("The corner of the navigator"));
}

void FiltrationTaskEditorForm::checkNavigatorPositionAction() {
    // Any position other than 1, and missing options, check the top left action.
    const bool bottom = lumoraOptions != nullptr && lumoraOptions->navigatorPosition == 1;
    MainMenu* menu = mainMenu;
    (bottom ? menu->bottomLeftCornerAction : menu->topLeftCornerAction)->setChecked(true);
}

// ---- Events ----

void FiltrationTaskEditorForm::postEvent(int type) {
    // Qt takes ownership of a posted event and deletes it after delivery, so it has to come from
    // new.
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(type)));
}

bool FiltrationTaskEditorForm::event(QEvent* event) {
    const int type = event->type();
    // The custom types get their numbers at run time and so cannot be case labels, hence the
    // comparisons.
    if (type == MenuVisibilityEventType) {
        mainMenu->updateActionVisibility();
        return true;
    }
    if (type == EnablePageUpdatesEventType) {
        if (CommonEditorPage* page = currentPage()) page->setUpdatesEnabled(true);
        return true;
    }
    if (type == ZoomFitEnlargeEventType || type == ZoomFitShrinkEventType) {
        // The conditions are tested again because the image or the options may have changed
        // between posting and delivery.
        if (inputHasPixels() && (autoZoomToFit() || fitWindowToFrameOption())) {
            if (auto* view = static_cast<ZoomView*>(currentView())) {
                view->zoomFit(type == ZoomFitEnlargeEventType);
            }
        }
        return true;
    }
    if (isSwallowedEvent(event->type())) return true;
    return BaseFiltrationTaskEditorForm::event(event);
}

bool FiltrationTaskEditorForm::eventFilter(QObject* watched, QEvent* event) {
    // With tool hints switched off, returning true stops a tool tip event before its widget gets
    // it. A QForceToolTipEvent is let through, so tips can still be shown on request.
    if (event->type() == QEvent::ToolTip && lumoraOptions != nullptr &&
        lumoraOptions->showToolHints == 0) {
        return dynamic_cast<QForceToolTipEvent*>(event) == nullptr;
    }
    return BaseFiltrationTaskEditorForm::eventFilter(watched, event);
}

void FiltrationTaskEditorForm::showEvent(QShowEvent* event) {
    // The order matters: the size that shows the panels whole is only the starting point, a stored
    // geometry may replace it, and fitting to the image has the last word. The place is recorded
    // after all three, so none of them counts as the user's change. Later shows skip this block.
    if (firstShow) {
        resize(size().expandedTo(wholePanelsSize()));
        if (userSettings != nullptr) {
            restoreWindowGeometry(*userSettings, kGeometryValueName, this, isCtrlKeyDown());
        }
        if (fitWindowToFrameOption()) fitWindowToFrame();
        firstShow = false;
        placeAtOpen_ = {true, isMaximized()};
    }
    BaseFiltrationTaskEditorForm::showEvent(event);
}

QSize FiltrationTaskEditorForm::wholePanelsSize() const {
    // Where the screen has room the window shows each side panel whole;
    // where it has not (a large scale factor), the panels scroll.
    return QSize(minimumWidth(), std::max(minimumHeight(), sizeHint().height()));
}

void FiltrationTaskEditorForm::fitWindowToFrame() {
    // A maximised window keeps its size, and without an image there is nothing to fit to.
    if (!inputHasPixels() || (windowState() & Qt::WindowMaximized)) return;
    CommonEditorPage* page = currentPage();
    if (page == nullptr) return;
    // A window without a native handle yet has no screen of its own, so the primary one stands in.
    QScreen* screen = windowHandle() != nullptr ? windowHandle()->screen() : nullptr;
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect available = screen->availableGeometry();
    // The view grid once the page has views; until then the page itself.
    const QSize viewArea =
        page->viewGrid != nullptr ? page->viewGrid->geometry().size() : page->size();
    WindowPlaceKeeper* keeper = WindowPlaceKeeper::of(this);
    const QRect frame = keeper->frame();
    // This is what the frame needs around the views, plus one pixel each way. A frame of 1200 x
    // 800 around a view area of 900 x 600 gives 301 x 201.
    const QSize extra(frame.width() - viewArea.width() + 1, frame.height() - viewArea.height() + 1);
    const QSize image(static_cast<int>(task->inputImage->width),
                      static_cast<int>(task->inputImage->height));
    QSize frameSize;
    // A negative index means no zoom step was found, and the window stays as it is.
    if (fitZoomIndex(image, extra, available.size(), &frameSize) < 0) return;
    // The fitted size includes the window frame, while wholePanelsSize and the size given to the
    // keeper do not. With a frame of 1216 x 839 around 1200 x 800 the decorations are 16 x 39:
    // they are added for the comparison and taken off again when placing.
    const QSize decorations = frame.size() - size();
    frameSize = frameSize.expandedTo(wholePanelsSize() + decorations);
    const QRect placed = centredFrameWithin(frame, frameSize, available);
    keeper->place(placed.topLeft(), placed.size() - decorations);
}

void FiltrationTaskEditorForm::keyPressEvent(QKeyEvent* event) {
    // Escape and Enter act only while their buttons are enabled. Otherwise, or with a modifier
    // held, the key goes on to the view like any other.
    if (hasNoModifiers(event)) {
        if (event->key() == Qt::Key_Escape && cancelButton->isEnabled()) {
            close();
            return;
        }
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && applyButton->isEnabled()) {
            task->applied = 1;
            close();
            return;
        }
    }
    forwardToCurrentView(event);
}

void FiltrationTaskEditorForm::keyReleaseEvent(QKeyEvent* event) {
    forwardToCurrentView(event);
}

// The cast to QObject is needed because event() is public there but protected in QGraphicsView;
// the call is virtual, so the view's own version still runs.
void FiltrationTaskEditorForm::forwardToCurrentView(QKeyEvent* event) {
    if (QGraphicsView* view = currentView()) {
        // Straight to the view's own handler: sending the event would let
        // an ignored key climb back to this window.
        static_cast<QObject*>(view)->event(event);
        return;
    }
    // Without a view the base class handles the key, and the event type tells which of its two
    // handlers is meant, since presses and releases both come through here.
    if (event->type() == QEvent::KeyPress) {
        BaseFiltrationTaskEditorForm::keyPressEvent(event);
    } else {
        BaseFiltrationTaskEditorForm::keyReleaseEvent(event);
    }
}

}  // namespace lumora
