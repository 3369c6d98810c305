#pragma once

#include <QPointer>
#include <QScrollArea>

namespace lumora {

// Holds a page's side panel so that the window can be shorter than the
// panel: the panel then scrolls up and down. It fills the fixed-width
// column it is put in, and widens that column by its scroll bar while the
// bar shows, so that the panel keeps its whole width and no text of it is
// cut. Its size hint is the whole height of the tallest panel it may hold.
class SidePanelScrollArea : public QScrollArea {
    Q_OBJECT
public:
    // column: the fixed-width widget the area fills.
    explicit SidePanelScrollArea(QWidget* column);

    // The panels the area shows, one at a time.
    void setPanels(const QList<QWidget*>& panels);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitColumnToBar();

    QList<QPointer<QWidget>> panels_;
    QWidget* column_;
    int columnWidth_;
};

}  // namespace lumora
