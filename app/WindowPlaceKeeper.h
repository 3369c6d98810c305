#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <QVector>
#include <QWindow>
#include <optional>

class QWidget;

namespace lumora {

// Where a top-level window is, in the terms its records keep: the frame's
// top-left corner and the client area's size.
struct WindowPlace {
    QPoint frameTopLeft;
    QSize clientSize;
};

// Keeps a top-level window where it is put, whole on the screens
// (`frameOnScreens`), whatever frame the window manager gives it. A frame is
// known only once its window shows on the screen: until then a place is
// applied with the frame the last framed window had, and it is checked and
// mended against the real frame when the window is first exposed and when
// it comes back from being maximised. It also remembers the window's place
// out of the maximised state, which is what a record keeps.
//
// Lives as a child of its window; every window of ours that keeps a place
// or a size, and every dialog that must fit the screen, is placed through it.
class WindowPlaceKeeper : public QObject {
    Q_OBJECT
public:
    // The window's keeper, made when it has none.
    static WindowPlaceKeeper* of(QWidget* window);
    // The window's keeper; nullptr when it has none.
    static WindowPlaceKeeper* find(const QWidget* window);

    // Puts the window's frame corner and client size where given, keeping
    // what is not given as the window has it when shown, fitted onto the
    // screens.
    void place(std::optional<QPoint> frameTopLeft, std::optional<QSize> clientSize);
    // The same place as the one the window returns to from the maximised
    // state, which it then takes.
    void placeMaximised(std::optional<QPoint> frameTopLeft, std::optional<QSize> clientSize);

    // The window's frame as far as it is known: the real one once the window
    // shows, until then the one the keeper placed.
    QRect frame() const;
    // The window's place out of the maximised and full-screen states (its
    // place now when it is in neither).
    WindowPlace normalPlace() const;
    // The same for any top-level window, which gets a keeper.
    static WindowPlace normalPlaceOf(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where the keeper put a window that is not framed yet.
    struct Applied {
        QRect client;
        QPoint frameTopLeft;
    };

    explicit WindowPlaceKeeper(QWidget* window);

    void watchHandle();
    QMargins frameMargins() const;
    QMargins roundingAllowance() const;
    QRect currentFrame() const;
    QRect wantedFrame() const;
    void apply();
    void setGeometry(const QRect& frame, const QMargins& margins, bool move);
    void check();
    void onExposed();
    void onStateChanged(Qt::WindowStates before);
    // A place another part of the program gives the window before it is
    // framed wins over the one the keeper was asked to keep.
    void onPlacedByProgram(bool moved);
    void rememberPlace();
    // Entering the maximised state: the normal place is the last one the
    // window had before the window manager began maximising it.
    void takeNormalPlaceFromRecent();

    QWidget* window_;
    QPointer<QWindow> watchedHandle_;
    std::optional<QPoint> wantedCorner_;
    std::optional<QSize> wantedSize_;
    // Whether the place is still to be checked against the real frame.
    bool checking_ = false;
    bool applying_ = false;
    bool exposed_ = false;
    std::optional<Applied> applied_;
    std::optional<WindowPlace> normal_;
    // A window manager may report the maximised geometry before the state:
    // the places a window took lately, with when it took them.
    struct Recent {
        qint64 time;
        WindowPlace place;
    };
    QVector<Recent> recent_;
    QElapsedTimer clock_;
    QTimer restoreSettle_;
};

}  // namespace lumora
