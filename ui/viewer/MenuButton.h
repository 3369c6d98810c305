#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QToolButton>

class QAction;
class QActionGroup;
class QMenu;

namespace lumora {

// A tool button with an instant pop-up menu of checkable items, grouped into
// exclusive groups and identified by (group, id). The button shows the
// current item of its default group; the wheel steps through that group's
// items, whose ids are consecutive.
class MenuButton : public QToolButton {
    Q_OBJECT
public:
    explicit MenuButton(QWidget* parent = nullptr);

    // Group -1 means the default group. The new item does not become
    // current.
    QAction* addItem(QAction* before, int id, const QString& text, bool separatorBefore = false,
                     bool separatorAfter = false, const QString& iconFile = QString(),
                     int group = -1);
    // The group's current id, -1 when it has none.
    int currentId(int group = -1) const;
    void updateButton();
    void setActionsVisible(const QList<int>& ids, bool visible, int group = -1);
    void setActionsEnabled(const QList<int>& ids, bool enabled, int group = -1);
    QMenu* popupMenu() const { return menu_; }
    QAction* actionOf(int id, int group = -1) const;

    int defaultGroup = 0;
    bool wheelReversed = false;
    bool wheelEnabled = true;

signals:
    void currentChanged(int id, int group);

public slots:
    void onMenuActionTriggered();
    void setCurrentAction(int id, int group);
    void setCurrentAction(int id) { setCurrentAction(id, -1); }

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    using Key = QPair<int, int>;  // (group, id)
    int groupOf(int group) const { return group == -1 ? defaultGroup : group; }

    QMenu* menu_;
    QHash<QAction*, Key> keyOfAction_;
    QHash<int, QActionGroup*> groups_;
    QHash<int, int> currentIds_;
    QMap<Key, QAction*> actionOfKey_;
};

}  // namespace lumora
