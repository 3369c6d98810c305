#pragma once

#include <QMap>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QWidget>

namespace lumora {

class CommonEditorPage;

// One status picture of a page toolbar, with the tool tip it shows.
struct ToolbarItem {
    QPixmap pixmap;
    QString iconPath;
    QString toolTip;
};

// The strip above a page's views: the buttons of its form on the left and a
// right-aligned row of status pictures, whose tool tips stay current while
// the mouse rests on them.
class CommonToolbar : public QWidget {
    Q_OBJECT
public:
    explicit CommonToolbar(QWidget* parent = nullptr);

    // Sets, replaces or (with an empty path) removes the picture at index.
    void setItem(const QString& iconPath, const QString& toolTip, int index);
    QPoint itemPosition(int index) const;
    virtual QWidget* buttonsWidget() = 0;
    // Called once by the page after it set `page`.
    virtual void connectToEditor();

    QMap<int, ToolbarItem> items;
    QPoint lastToolTipPos;
    CommonEditorPage* page = nullptr;

public slots:
    void onRefreshToolTipTimeout();
    virtual void updateControlsState() {}

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace lumora
