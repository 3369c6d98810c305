#include "app/WindowPlaceKeeper.h"

#include <QEvent>
#include <QWidget>
#include <QWindowStateChangeEvent>
#include <cmath>

#include "app/WindowPlacement.h"

namespace lumora {

namespace {

// How long before a window manager reports the maximised state it may
// report the maximised geometry: places newer than that when the state
// comes are the maximised window's own.
constexpr qint64 kStateLagMs = 50;
// How many recent places are kept to look back to.
constexpr int kRecentPlaces = 4;
// How long a window back from maximised keeps still before the keeper looks
// where the window manager put it: it reports the state first, the geometry
// and the frame after.
constexpr int kRestoreSettleMs = 150;

constexpr Qt::WindowStates kNotNormal =
    Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized;

// The frame the last exposed window in the normal state had: the best guess
// for a window the window manager has not framed yet.
QMargins& lastKnownMargins() {
    static QMargins margins;
    return margins;
}

bool inNormalState(const QWidget* window) {
    return !(window->windowState() & kNotNormal);
}

}  // namespace

WindowPlaceKeeper::WindowPlaceKeeper(QWidget* window) : QObject(window), window_(window) {
    setObjectName(QStringLiteral("windowPlaceKeeper"));
    clock_.start();
    restoreSettle_.setSingleShot(true);
    restoreSettle_.setInterval(kRestoreSettleMs);
    connect(&restoreSettle_, &QTimer::timeout, this, &WindowPlaceKeeper::check);
    window->installEventFilter(this);
    watchHandle();
    exposed_ = watchedHandle_ != nullptr && watchedHandle_->isExposed();
}

WindowPlaceKeeper* WindowPlaceKeeper::of(QWidget* window) {
    if (WindowPlaceKeeper* keeper = find(window)) return keeper;
    return new WindowPlaceKeeper(window);
}

WindowPlaceKeeper* WindowPlaceKeeper::find(const QWidget* window) {
    return window->findChild<WindowPlaceKeeper*>(QString(), Qt::FindDirectChildrenOnly);
}

void WindowPlaceKeeper::place(std::optional<QPoint> frameTopLeft, std::optional<QSize> clientSize) {
    wantedCorner_ = frameTopLeft;
    wantedSize_ = clientSize;
    checking_ = true;
    if (inNormalState(window_)) {
        apply();
    } else {
        const QRect frame = wantedFrame();
        normal_ = WindowPlace{frame.topLeft(), frame.size().shrunkBy(frameMargins())};
    }
}

void WindowPlaceKeeper::placeMaximised(std::optional<QPoint> frameTopLeft,
                                       std::optional<QSize> clientSize) {
    place(frameTopLeft, clientSize);
    window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
}

QRect WindowPlaceKeeper::frame() const {
    return currentFrame();
}

WindowPlace WindowPlaceKeeper::normalPlace() const {
    if (inNormalState(window_)) return {currentFrame().topLeft(), window_->size()};
    if (normal_) return *normal_;
    // The normal geometry is the client area's; the frame is taken to be
    // the one the window has now.
    const QPoint frameOffset = window_->geometry().topLeft() - window_->frameGeometry().topLeft();
    const QRect normal = window_->normalGeometry();
    return {normal.topLeft() - frameOffset, normal.size()};
}

WindowPlace WindowPlaceKeeper::normalPlaceOf(QWidget* window) {
    return of(window)->normalPlace();
}

void WindowPlaceKeeper::watchHandle() {
    QWindow* handle = window_->windowHandle();
    if (handle == nullptr || handle == watchedHandle_) return;
    watchedHandle_ = handle;
    handle->installEventFilter(this);
}

QMargins WindowPlaceKeeper::frameMargins() const {
    const QWindow* handle = window_->windowHandle();
    QMargins margins =
        handle != nullptr && handle->handle() != nullptr ? handle->frameMargins() : QMargins();
    if (margins.isNull() && !exposed_) margins = lastKnownMargins();
    return margins + roundingAllowance();
}

QMargins WindowPlaceKeeper::roundingAllowance() const {
    // At a fractional scale factor the frame, in the window's units, is
    // rounded: a unit more at the right and bottom keeps a window fitted to
    // an area inside it.
    const qreal ratio = window_->devicePixelRatioF();
    return ratio == std::floor(ratio) ? QMargins() : QMargins(0, 0, 1, 1);
}

QRect WindowPlaceKeeper::currentFrame() const {
    if (exposed_ && watchedHandle_ != nullptr) {
        const QMargins allowance = roundingAllowance();
        return watchedHandle_->frameGeometry().adjusted(0, 0, allowance.right(),
                                                        allowance.bottom());
    }
    const QSize frameSize = window_->size().grownBy(frameMargins());
    // Until the window is framed only the keeper knows where it meant the
    // frame to be.
    if (applied_ && applied_->client.topLeft() == window_->pos()) {
        return QRect(applied_->frameTopLeft, frameSize);
    }
    return QRect(window_->frameGeometry().topLeft(), frameSize);
}

QRect WindowPlaceKeeper::wantedFrame() const {
    const QSize client = wantedSize_.value_or(window_->size())
                             .expandedTo(window_->minimumSize())
                             .boundedTo(window_->maximumSize());
    const QPoint corner = wantedCorner_.value_or(currentFrame().topLeft());
    return frameOnScreens(QRect(corner, client.grownBy(frameMargins())), screenAreas());
}

void WindowPlaceKeeper::apply() {
    const QRect frame = wantedFrame();
    const QMargins margins = frameMargins();
    const QSize client = frame.size().shrunkBy(margins);
    normal_ = WindowPlace{frame.topLeft(), client};
    // Until a window that keeps no corner shows, where it opens is its own
    // (a dialog's, over its parent) choice.
    const bool move = frame.topLeft() != currentFrame().topLeft() && (wantedCorner_ || exposed_);
    if (move || client != window_->size()) {
        applying_ = true;
        setGeometry(frame, margins, move);
        applying_ = false;
    }
    if (!exposed_) applied_ = Applied{window_->geometry(), frame.topLeft()};
}

void WindowPlaceKeeper::setGeometry(const QRect& frame, const QMargins& margins, bool move) {
    const QSize client = frame.size().shrunkBy(margins);
    if (!move) {
        window_->resize(client);
    } else if (!window_->testAttribute(Qt::WA_WState_Created)) {
        // Before the window exists a move places its frame.
        window_->move(frame.topLeft());
        window_->resize(client);
    } else {
        window_->setGeometry(
            QRect(frame.topLeft() + QPoint(margins.left(), margins.top()), client));
    }
}

void WindowPlaceKeeper::check() {
    if (!checking_ || !inNormalState(window_)) return;
    apply();
    if (!exposed_) return;
    // The real frame is known now: from here on the window is where the
    // user puts it.
    checking_ = false;
    wantedCorner_.reset();
    wantedSize_.reset();
}

void WindowPlaceKeeper::onExposed() {
    exposed_ = true;
    applied_.reset();
    const QMargins margins = watchedHandle_->frameMargins();
    if (inNormalState(window_) && !margins.isNull()) lastKnownMargins() = margins;
    check();
    rememberPlace();
}

void WindowPlaceKeeper::onStateChanged(Qt::WindowStates before) {
    if (!inNormalState(window_)) {
        restoreSettle_.stop();
        takeNormalPlaceFromRecent();
        return;
    }
    if (!(before & (Qt::WindowMaximized | Qt::WindowFullScreen)) || !normal_) return;
    // Back from maximised: to the place it had, which a window manager that
    // mapped the window maximised does not know; looked at once the window
    // manager is done, with the frame it then has.
    wantedCorner_ = normal_->frameTopLeft;
    wantedSize_ = normal_->clientSize;
    checking_ = true;
    restoreSettle_.start();
}

void WindowPlaceKeeper::onPlacedByProgram(bool moved) {
    if (!checking_ || applying_) return;
    // The keeper's own placing, told late (a hidden window hears of it when
    // it shows), changes nothing.
    const QRect own = applied_ ? applied_->client : QRect();
    if (moved && window_->pos() != own.topLeft()) wantedCorner_.reset();
    if (!moved && window_->size() != own.size()) wantedSize_.reset();
}

void WindowPlaceKeeper::rememberPlace() {
    if (!exposed_ || !inNormalState(window_)) return;
    if (recent_.size() == kRecentPlaces) recent_.removeFirst();
    recent_.push_back({clock_.elapsed(), normalPlace()});
}

void WindowPlaceKeeper::takeNormalPlaceFromRecent() {
    const qint64 stateTime = clock_.elapsed();
    while (!recent_.isEmpty() && recent_.last().time > stateTime - kStateLagMs) {
        recent_.removeLast();
    }
    if (!recent_.isEmpty()) normal_ = recent_.last().place;
    recent_.clear();
}

bool WindowPlaceKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedHandle_) {
        if (event->type() == QEvent::Expose && !exposed_ && watchedHandle_->isExposed()) {
            onExposed();
        }
        return false;
    }
    if (watched != window_) return false;
    switch (event->type()) {
        case QEvent::Show:
            watchHandle();
            check();
            break;
        case QEvent::Hide:
            if (inNormalState(window_)) normal_ = normalPlace();
            exposed_ = false;
            applied_.reset();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (!event->spontaneous()) onPlacedByProgram(event->type() == QEvent::Move);
            if (restoreSettle_.isActive()) restoreSettle_.start();
            rememberPlace();
            break;
        case QEvent::WindowStateChange:
            onStateChanged(static_cast<QWindowStateChangeEvent*>(event)->oldState());
            break;
        default:
            break;
    }
    return false;
}

}  // namespace lumora
