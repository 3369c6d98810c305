#include "app/WindowGeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <array>

#include "app/BinarySettings.h"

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

void applyFallback(QWidget* window, const Fallback& fallback) {
    window->move(fallback.position);
    window->resize(fallback.clientSize);
}

bool liesOnSomeScreen(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->geometry().intersects(frame)) return true;
    }
    return false;
}

void maximise(QWidget* window) {
    window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

}  // namespace

bool saveWidgetPosition(QSettings& store, const QString& name, QWidget* window) {
    const QPoint p = window->frameGeometry().topLeft();
    return writeRecord<kPositionFields>(store, name, {int16_t(p.x()), int16_t(p.y())});
}

bool saveWindowSize(QSettings& store, const QString& name, QWidget* window) {
    return writeRecord<kSizeFields>(
        store, name, {maximisedFlag(window), int16_t(window->width()), int16_t(window->height())});
}

bool saveWindowGeometry(QSettings& store, const QString& name, QWidget* window) {
    const QPoint p = window->frameGeometry().topLeft();
    return writeRecord<kGeometryFields>(store, name,
                                        {maximisedFlag(window), int16_t(p.x()), int16_t(p.y()),
                                         int16_t(window->width()), int16_t(window->height())});
}

void restoreWidgetPosition(QSettings& store, const QString& name, QWidget* window,
                           bool ignoreStored) {
    const Fallback fallback = centredPlacement(window);
    Record<kPositionFields> r;
    if (!ignoreStored && readRecord(store, name, &r)) {
        window->move(r[0], r[1]);
        if (liesOnSomeScreen(window)) return;
    }
    applyFallback(window, fallback);
}

void restoreWindowGeometry(QSettings& store, const QString& name, QWidget* window,
                           bool ignoreStored) {
    const Fallback fallback = centredPlacement(window);
    Record<kGeometryFields> r;
    if (!ignoreStored && readRecord(store, name, &r)) {
        if (r[0] & 1) {
            maximise(window);
            return;
        }
        window->move(r[1], r[2]);
        window->resize(r[3], r[4]);
        if (liesOnSomeScreen(window)) return;
    }
    applyFallback(window, fallback);
}

void restoreWindowSize(QSettings& store, const QString& name, QWidget* window) {
    Record<kSizeFields> r;
    if (!readRecord(store, name, &r)) return;
    if (r[0] & 1) {
        maximise(window);
        return;
    }
    const Fallback fallback = centredPlacement(window);
    window->resize(r[1], r[2]);
    if (!liesOnSomeScreen(window)) applyFallback(window, fallback);
}

}  // namespace lumora
