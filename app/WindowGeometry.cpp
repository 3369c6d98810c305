#include "app/WindowGeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <array>
#include <optional>

#include "app/BinarySettings.h"
#include "app/WindowPlaceKeeper.h"
#include "app/WindowPlacement.h"

namespace lumora {

namespace {

constexpr size_t kPositionFields = 2;
constexpr size_t kSizeFields = 3;
constexpr size_t kGeometryFields = 5;

template <size_t N>
using Record = std::array<int16_t, N>;

template <size_t N>
bool writeRecord(QSettings& store, const QString& name, const Record<N>& fields) {
    uint8_t bytes[2 * N];
    for (size_t i = 0; i < N; ++i) {
        bytes[2 * i] = uint8_t(uint16_t(fields[i]) & 0xFF);
        bytes[2 * i + 1] = uint8_t(uint16_t(fields[i]) >> 8);
    }
    return writeBinarySetting(store, name, bytes, int(2 * N));
}

// True when exactly a whole record was stored.
template <size_t N>
bool readRecord(QSettings& store, const QString& name, Record<N>* fields) {
    uint8_t bytes[2 * N];
    if (readBinarySetting(store, name, bytes, int(2 * N)) != int(2 * N)) return false;
    for (size_t i = 0; i < N; ++i) {
        (*fields)[i] = int16_t(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
    return true;
}

int16_t maximisedFlag(const QWidget* window) {
    return window->windowState() == Qt::WindowMaximized ? 1 : 0;
}

// Where the window goes when no usable record exists: centred on the
// primary screen's work area, at its size of before.
struct Fallback {
    QPoint position;
    QSize clientSize;
};

Fallback centredPlacement(const QWidget* window) {
    Fallback fallback{window->pos(), window->size()};
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect a = screen->availableGeometry();
        const QRect f = window->frameGeometry();
        fallback.position =
            QPoint(a.left() + (a.width() - f.width()) / 2, a.top() + (a.height() - f.height()) / 2);
    }
    return fallback;
}

// A kept place is used when it shows on some screen at all; the keeper
// then brings the whole frame onto the screen.
bool onSomeScreen(const QRect& frame) {
    for (const QRect& area : screenAreas()) {
        if (area.intersects(frame)) return true;
    }
    return false;
}

bool usableSize(int width, int height) {
    return width > 0 && height > 0;
}

void placeKept(QWidget* window, bool maximised, std::optional<QPoint> corner,
               std::optional<QSize> size) {
    WindowPlaceKeeper* keeper = WindowPlaceKeeper::of(window);
    if (maximised) {
        keeper->placeMaximised(corner, size);
    } else {
        keeper->place(corner, size);
    }
}

}  // namespace

bool saveWidgetPosition(QSettings& store, const QString& name, QWidget* window) {
    const QPoint p = WindowPlaceKeeper::normalPlaceOf(window).frameTopLeft;
    return writeRecord<kPositionFields>(store, name, {int16_t(p.x()), int16_t(p.y())});
}

bool saveWindowSize(QSettings& store, const QString& name, QWidget* window) {
    const QSize s = WindowPlaceKeeper::normalPlaceOf(window).clientSize;
    return writeRecord<kSizeFields>(
        store, name, {maximisedFlag(window), int16_t(s.width()), int16_t(s.height())});
}

bool saveWindowGeometry(QSettings& store, const QString& name, QWidget* window) {
    const WindowPlace place = WindowPlaceKeeper::normalPlaceOf(window);
    const QPoint p = place.frameTopLeft;
    const QSize s = place.clientSize;
    return writeRecord<kGeometryFields>(store, name,
                                        {maximisedFlag(window), int16_t(p.x()), int16_t(p.y()),
                                         int16_t(s.width()), int16_t(s.height())});
}

void restoreWidgetPosition(QSettings& store, const QString& name, QWidget* window,
                           bool ignoreStored) {
    const Fallback fallback = centredPlacement(window);
    Record<kPositionFields> r;
    if (!ignoreStored && readRecord(store, name, &r)) {
        const QPoint corner(r[0], r[1]);
        if (onSomeScreen(QRect(corner, window->frameGeometry().size()))) {
            placeKept(window, false, corner, std::nullopt);
            return;
        }
    }
    placeKept(window, false, fallback.position, fallback.clientSize);
}

void restoreWindowGeometry(QSettings& store, const QString& name, QWidget* window,
                           bool ignoreStored) {
    const Fallback fallback = centredPlacement(window);
    Record<kGeometryFields> r;
    bool maximised = false;
    if (!ignoreStored && readRecord(store, name, &r)) {
        maximised = (r[0] & 1) != 0;
        const QRect kept(r[1], r[2], r[3], r[4]);
        if (usableSize(r[3], r[4]) && onSomeScreen(kept)) {
            placeKept(window, maximised, kept.topLeft(), kept.size());
            return;
        }
    }
    placeKept(window, maximised, fallback.position, fallback.clientSize);
}

void restoreWindowSize(QSettings& store, const QString& name, QWidget* window) {
    Record<kSizeFields> r;
    if (!readRecord(store, name, &r) || !usableSize(r[1], r[2])) {
        keepOnScreen(window);
        return;
    }
    placeKept(window, (r[0] & 1) != 0, std::nullopt, QSize(r[1], r[2]));
}

void keepOnScreen(QWidget* window) {
    WindowPlaceKeeper::of(window)->place(std::nullopt, std::nullopt);
}

}  // namespace lumora
