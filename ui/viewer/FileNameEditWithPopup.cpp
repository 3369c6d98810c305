/*
 * Shows a file name in a framed field whose button pops up a menu of a folder's files. On a click
 * the field asks its beforeShowMenu receivers for the folder, then a FolderMenuManager on the
 * stack fills the top level of a menu, and each sub-menu is filled when it first opens. A chosen
 * path travels as fileSelected from the manager straight on through the field's own signal. The
 * field keeps one text and tool tip for a file and another pair for the empty state; updateDisplay
 * shows the pair that empty_ selects. A style change replaces the button, even while its menu is
 * open.
 */
#include "ui/viewer/FileNameEditWithPopup.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/QForceToolTipEvent.h"
#include "ui/viewer/ShownFileName.h"

namespace lumora {

namespace {

constexpr int kFrameHeight = 22;
constexpr int kButtonSide = 20;

const QDir::Filters kListFilter = QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot;
const QDir::SortFlags kListSort = QDir::Name | QDir::DirsFirst;

// AllDirs lets sub-folders through whatever the name filter says, so with "*.dnp" only the files
// are narrowed and the tree stays reachable.
QFileInfoList listFolder(const QString& folder, const QString& nameFilter) {
    return QDir(folder).entryInfoList(QStringList{nameFilter}, kListFilter, kListSort);
}

// A menu entry reads '&' as the mark of the letter after it: each one of a
// name is doubled, so that the name shows whole and underlines nothing.
QString entryText(QString name) {
    return name.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

// ---- Folder menu ----

FolderMenuManager::FolderMenuManager(const QString& fileExtension, const QString& root,
                                     QObject* parent)
    : QObject(parent),
      extension(fileExtension),
      nameFilter(fileExtension.isEmpty() ? QStringLiteral("*")
                                         : QStringLiteral("*.") + fileExtension),
      rootFolder(root) {}

void FolderMenuManager::buildMenu(QMenu* menu) {
    fillMenu(rootFolder, menu);
}

void FolderMenuManager::fillMenu(const QString& folder, QMenu* menu) {
    // A menu that already has entries is left alone, so a second call cannot double them; a folder
    // that does not exist leaves the menu empty.
    if (!menu->actions().isEmpty() || !QDir(folder).exists()) return;
    for (const QFileInfo& entry : listFolder(folder, nameFilter)) {
        auto* action = new QAction(menu);
        // The path travels in the action's data; both slots read it back from there, since the
        // shown text may lack the extension and has its '&' doubled.
        action->setData(entry.absoluteFilePath());
        if (entry.isDir()) {
            action->setText(entryText(entry.fileName()));
            // Looks one level ahead: a folder with nothing to list stays a plain entry that opens
            // and reports nothing. A folder holding just an empty sub-folder still gets a
            // sub-menu.
            if (!listFolder(entry.absoluteFilePath(), nameFilter).isEmpty()) {
                auto* submenu = new QMenu(menu);
                // This makes the entry the sub-menu's menuAction(), which is how
                // onDirMenuAboutToShow finds the folder to list.
                action->setMenu(submenu);
                connect(submenu, &QMenu::aboutToShow, this,
                        &FolderMenuManager::onDirMenuAboutToShow);
            }
        } else {
            action->setText(entryText(shownFileName(entry.fileName(), extension)));
            connect(action, &QAction::triggered, this, &FolderMenuManager::onFileActionTriggered);
        }
        menu->addAction(action);
    }
}

void FolderMenuManager::onDirMenuAboutToShow() {
    auto* submenu = qobject_cast<QMenu*>(sender());
    if (submenu == nullptr || !submenu->menuAction()->data().isValid()) return;
    // One filling is enough for the menu's life, so later openings no longer come here.
    disconnect(submenu, &QMenu::aboutToShow, this, &FolderMenuManager::onDirMenuAboutToShow);
    fillMenu(submenu->menuAction()->data().toString(), submenu);
}

void FolderMenuManager::onFileActionTriggered() {
    auto* action = qobject_cast<QAction*>(sender());
    if (action != nullptr && action->data().isValid()) emit fileSelected(action->data().toString());
}

// ---- Field ----

FileNameEditWithPopup::FileNameEditWithPopup(QWidget* parent) : QWidget(parent) {
    auto* outer = new QHBoxLayout(this);
    outer->setObjectName(QStringLiteral("horizontalLayout"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    frame_ = new QFrame(this);
    frame_->setObjectName(QStringLiteral("fileNameFrame"));
    frame_->setMinimumWidth(16);
    frame_->setFixedHeight(kFrameHeight);
    frame_->setFrameShape(QFrame::Panel);
    frame_->setFrameShadow(QFrame::Sunken);
    outer->addWidget(frame_);
    innerLayout_ = new QHBoxLayout(frame_);
    innerLayout_->setSpacing(0);
    innerLayout_->setContentsMargins(4, 0, 0, 0);
    label_ = new QLabel(frame_);
    label_->setObjectName(QStringLiteral("fileNameLabel"));
    // A name is shown as it is, also one that looks like markup.
    label_->setTextFormat(Qt::PlainText);
    innerLayout_->addWidget(label_);
    // Needs frame_ and innerLayout_ to exist, and comes after the label so that the button lands
    // to its right.
    createNavigateButton();
    if (ApplicationStylist* stylist = ApplicationStylist::instance()) {
        connect(stylist, &ApplicationStylist::styleApplied, this,
                &FileNameEditWithPopup::onStylistStyleChanged);
    }
    updateDisplay();
}

// With empty set, path and modified are ignored and the texts of the last file stay stored.
// Otherwise a modified file gets " *" after both its name and its tool tip. The texts are built
// here from the current extension, so that has to be set before the call.
void FileNameEditWithPopup::setFileName(const QString& path, bool empty, bool modified) {
    if (!empty) {
        const QString marker = modified ? QStringLiteral(" *") : QString();
        displayText_ = shownFileName(path, extension) + marker;
        displayToolTip_ =
            QDir::toNativeSeparators(pathWithoutOwnExtension(path, extension)) + marker;
    }
    empty_ = empty;
    updateDisplay();
}

void FileNameEditWithPopup::setEmptyText(const QString& text) {
    emptyText_ = text;
    updateDisplay();
}

void FileNameEditWithPopup::setEmptyToolTip(const QString& toolTip) {
    emptyToolTip_ = toolTip;
    updateDisplay();
}

void FileNameEditWithPopup::setButtonIcon(const QString& iconName) {
    QIcon icon;
    icon.addPixmap(QPixmap(QStringLiteral(":/new/prefix1/") + iconName), QIcon::Normal, QIcon::Off);
    button_->setIcon(icon);
}

void FileNameEditWithPopup::updateDisplay() {
    label_->setText(empty_ ? emptyText_ : displayText_);
    label_->setToolTip(empty_ ? emptyToolTip_ : displayToolTip_);
    if (const ApplicationStylist* stylist = ApplicationStylist::instance()) {
        stylist->setLabelColor(label_, empty_);
    }
}

void FileNameEditWithPopup::createNavigateButton() {
    // Null on the first call, where this does nothing. Later, deleting the old button also takes
    // it out of the layout, so the new one again follows the label.
    delete button_;
    button_ = new QPushButton(frame_);
    button_->setObjectName(QStringLiteral("navigateButton"));
    button_->setMinimumSize(kButtonSide, kButtonSide);
    button_->setMaximumSize(kButtonSide, kButtonSide);
    button_->setFlat(true);
    button_->setToolTip(
        QCoreApplication::translate("fileNameEditWithPopup", "Click to see all available items"));
    innerLayout_->addWidget(button_);
    connect(button_, &QPushButton::clicked, this, &FileNameEditWithPopup::onNavigateButtonClicked);
}

void FileNameEditWithPopup::onStylistStyleChanged() {
    createNavigateButton();
    updateDisplay();
}

void FileNameEditWithPopup::onNavigateButtonClicked() {
    // The menu runs its own event loop, in which a style change may replace button_ or the whole
    // field may be deleted. The local pointer and the guard let the code after it detect both.
    QPushButton* button = button_;
    // One pixel above the bottom edge: a button 20 high puts the menu at y 19, touching it without
    // a gap.
    const QPoint at = button->mapToGlobal(QPoint(0, button->height() - 1));
    const QPointer<FileNameEditWithPopup> guard(this);
    QString folder = QStringLiteral(".");
    // The folder goes out by reference, so a receiver has to be connected directly for its answer
    // to be there on return.
    emit beforeShowMenu(folder);
    FolderMenuManager manager(extension, folder);
    // Has no parent, so deleting the field while the menu is open does not delete this stack
    // object a second time.
    QMenu menu;
    manager.buildMenu(&menu);
    if (!menu.actions().isEmpty()) {
        connect(&manager, &FolderMenuManager::fileSelected, this,
                &FileNameEditWithPopup::fileSelected);
        // A press on the button that closes the menu is not passed on to it, which would open the
        // menu again at once.
        menu.setNoReplayFor(button);
        menu.exec(at);
        // The guard is tested first because button_ is a member of the field. The old pointer is
        // only compared, and used once it proves to be the current button.
        if (!guard.isNull() && button_ == button) button->setDown(false);
        return;
    }
    if (emptyFolderMessage.isEmpty()) return;
    // The message has to be the button's tool tip before the event goes out. sendEvent returns
    // after the event is handled, so the text can be cleared afterwards.
    button->setToolTip(emptyFolderMessage.arg(QDir::toNativeSeparators(folder)));
    QForceToolTipEvent tip(QPoint(0, 0), button->mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(button, &tip);
    button->setToolTip(QString());
}

}  // namespace lumora
