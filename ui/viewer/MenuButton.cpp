/*
 * Keeps checkable menu items in exclusive groups and shows the default group's current item on the
 * button. Menu choices and wheel steps both end in setCurrentAction, which stores the id, checks
 * the item, refreshes the button and then reports a change. Two maps link actions and (group, id)
 * keys in both directions, and addItem fills both.
 */
#include "ui/viewer/MenuButton.h"

#include <QActionGroup>
#include <QIcon>
#include <QMenu>
#include <QWheelEvent>

namespace lumora {

MenuButton::MenuButton(QWidget* parent) : QToolButton(parent), menu_(new QMenu(this)) {
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setPopupMode(QToolButton::InstantPopup);
    setMenu(menu_);
}

QAction* MenuButton::addItem(QAction* before, int id, const QString& text, bool separatorBefore,
                             bool separatorAfter, const QString& iconFile, int group) {
    // -1 is resolved before anything is stored, so a later change of defaultGroup does not move
    // existing items.
    group = groupOf(group);
    auto* action = new QAction(text, menu_);
    action->setCheckable(true);
    // A reference into the hash: the first item of a group creates a null entry, and the
    // assignment below fills it in place.
    QActionGroup*& exclusive = groups_[group];
    if (exclusive == nullptr) {
        exclusive = new QActionGroup(this);
        exclusive->setExclusive(true);
    }
    exclusive->addAction(action);
    if (!iconFile.isEmpty()) action->setIcon(QIcon(iconFile));
    // All three insertions go before the same action, so they end up in the order separator, item,
    // separator. A null before appends them.
    if (separatorBefore) menu_->insertSeparator(before);
    menu_->insertAction(before, action);
    if (separatorAfter) menu_->insertSeparator(before);
    connect(action, &QAction::triggered, this, &MenuButton::onMenuActionTriggered);
    actionOfKey_.insert(Key(group, id), action);
    keyOfAction_.insert(action, Key(group, id));
    return action;
}

QAction* MenuButton::actionOf(int id, int group) const {
    return actionOfKey_.value(Key(groupOf(group), id), nullptr);
}

int MenuButton::currentId(int group) const {
    return currentIds_.value(groupOf(group), -1);
}

void MenuButton::setCurrentAction(int id, int group) {
    group = groupOf(group);
    QAction* action = actionOf(id, group);
    // An unknown id changes nothing; this is also what stops the wheel at the ends of the group.
    if (action == nullptr) return;
    const bool changed = currentId(group) != id;
    if (changed) currentIds_.insert(group, id);
    // setChecked does not emit triggered, so this does not come back through
    // onMenuActionTriggered.
    action->setChecked(true);
    updateButton();
    // Emitted last, so receivers already see the new id, check mark and button. Choosing the
    // current item again emits nothing.
    if (changed) emit currentChanged(id, group);
}

void MenuButton::updateButton() {
    QAction* action =
        currentIds_.contains(defaultGroup) ? actionOf(currentId(defaultGroup)) : nullptr;
    setIcon(action != nullptr ? action->icon() : QIcon());
    setText(action != nullptr ? action->text() : QString());
}

void MenuButton::onMenuActionTriggered() {
    auto* action = qobject_cast<QAction*>(sender());
    const auto found = keyOfAction_.constFind(action);
    if (found == keyOfAction_.constEnd()) return;
    setCurrentAction(found->second, found->first);
}

void MenuButton::setActionsVisible(const QList<int>& ids, bool visible, int group) {
    group = groupOf(group);
    for (QAction* action : menu_->actions()) {
        // Separators are in the menu's list too but have no key, so they are passed over.
        const auto found = keyOfAction_.constFind(action);
        if (found != keyOfAction_.constEnd() && found->first == group &&
            ids.contains(found->second)) {
            action->setVisible(visible);
        }
    }
}

void MenuButton::setActionsEnabled(const QList<int>& ids, bool enabled, int group) {
    group = groupOf(group);
    for (QAction* action : menu_->actions()) {
        const auto found = keyOfAction_.constFind(action);
        if (found != keyOfAction_.constEnd() && found->first == group &&
            ids.contains(found->second)) {
            action->setEnabled(enabled);
        }
    }
}

void MenuButton::wheelEvent(QWheelEvent* event) {
    event->accept();
    const int delta = event->angleDelta().y();
    // A horizontal scroll is no step.
    if (!wheelEnabled || delta == 0 || !currentIds_.contains(defaultGroup)) return;
    const int current = currentId(defaultGroup);
    // From id 3 a positive delta goes to 4, or to 2 when wheelReversed is set. One event moves one
    // step, however large its delta.
    setCurrentAction((delta > 0) != wheelReversed ? current + 1 : current - 1, defaultGroup);
}

}  // namespace lumora
