/*
 * Collects helpers for sizing buttons and labels, asking for file names, reading the Control key
 * and refreshing windows. The button functions work in sequence: maxButtonWidth finds a common
 * width over one or more containers, then arrangeButtonsInRow applies it and pads each text. Both
 * file questions run through askFileName, which refreshes the parent's window after the dialog.
 * The key probe is the one piece of state kept here between calls.
 */
#include "ui/viewer/WidgetHelpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "ui/viewer/DialogHooks.h"

namespace lumora {

namespace {

constexpr int kButtonGap = 4;
constexpr int kTextOnlyPadding = 12;
constexpr int kIconPadding = 16;
constexpr int kLastProgressFrame = 15;

QList<QAbstractButton*> shownButtonChildren(QWidget* container) {
    QList<QAbstractButton*> buttons;
    for (QAbstractButton* button :
         container->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        // isHidden() is true only for a button hidden on its own account. isVisible() would drop
        // all of them while the window is not yet shown.
        if (!button->isHidden()) buttons.append(button);
    }
    return buttons;
}

QString askFileName(FileDialogRequest::Kind kind, QWidget* parent, const QString& caption,
                    const QString& dir, const QString& filter, QString* selectedFilter,
                    QFileDialog::Options options, const SaveAnswerJudge& judge = {}) {
    FileDialogRequest request;
    request.kind = kind;
    request.parent = parent;
    request.caption = caption;
    request.dir = dir;
    request.filter = filter;
    request.selectedFilter = selectedFilter;
    request.options = options;
    request.judgeSaveAnswer = judge;
    const QString name = runFileDialog(request);
    // The dialog has closed by now, so the window it covered is repainted before the caller goes
    // on; a null parent is accepted.
    refreshTopLevelWindow(parent);
    // A name to save is judged whole by the save-name rule, which refuses
    // the tabs and line breaks that trimming would hide.
    return kind == FileDialogRequest::Kind::saveFile ? name : name.trimmed();
}

}  // namespace

// A text 40 wide needs 52 without an icon, and 40 + 16 + 16 = 72 with an icon 16 wide.
int buttonContentWidth(QAbstractButton* button) {
    const int textWidth = QFontMetrics(button->font()).horizontalAdvance(button->text());
    if (button->icon().isNull()) return textWidth + kTextOnlyPadding;
    return textWidth + button->iconSize().width() + kIconPadding;
}

// Measures the given text and not the label's own, so a width can be reserved for a text that is
// set later.
int labelWidthFor(const QLabel* label, const QString& text) {
    const QFontMetrics metrics = label->fontMetrics();
    const QMargins chrome = label->contentsMargins();
    int indent = label->indent();
    // A negative indent is half an "x" on a framed label, else none.
    if (indent < 0)
        indent = label->frameWidth() > 0 ? metrics.horizontalAdvance(QLatin1Char('x')) / 2 : 0;
    // The indent applies at a left or right edge, so a centred label gets none. With a text of 50,
    // a margin of 4 and an indent of 3 on the left, the width is 50 + 8 + 3 = 61.
    const bool indented = (label->alignment() & (Qt::AlignLeft | Qt::AlignRight)) != 0;
    return metrics.size(Qt::TextSingleLine, text).width() + chrome.left() + chrome.right() +
           2 * label->margin() + (indented ? indent : 0);
}

// width is only ever raised, so the caller sets its starting value and can pass several containers
// in turn to get one width for all.
void maxButtonWidth(QWidget* container, int& width) {
    for (QAbstractButton* button : shownButtonChildren(container)) {
        width = std::max(width, buttonContentWidth(button));
    }
}

void arrangeButtonsInRow(QWidget* container, int buttonWidth) {
    QList<QAbstractButton*> buttons = shownButtonChildren(container);
    // Children come in the order they were added, not as they stand on screen. The stable sort
    // keeps that order for buttons at the same x.
    std::stable_sort(buttons.begin(), buttons.end(),
                     [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
    int x = 0;
    for (QAbstractButton* button : buttons) {
        // The new width is set first, because padButtonText reads it to find the free room.
        button->setGeometry(x, button->y(), buttonWidth, button->height());
        padButtonText(button);
        x += buttonWidth + kButtonGap;
    }
    // The gap after the last button is included: three buttons of 80 stand at 0, 84 and 168, and
    // the container becomes 252 wide.
    container->setFixedWidth(x);
}

void padButtonText(QAbstractButton* button) {
    const QFontMetrics metrics(button->font());
    const QString text = button->text();
    const int spaceWidth = metrics.horizontalAdvance(QLatin1Char(' '));
    // Keeps the division below from dividing by zero.
    if (spaceWidth <= 0) return;
    const int room = button->width() - button->iconSize().width() - kIconPadding -
                     metrics.horizontalAdvance(text);
    // Whole spaces only, the odd one going behind the text: 47 of room with spaces 4 wide gives
    // 11, so 5 before and 6 after. A text that is too wide makes n negative, and the max calls
    // then add nothing.
    const int n = room / spaceWidth;
    const int before = std::max(0, n / 2);
    const int after = std::max(0, n / 2 + n % 2);
    button->setText(QString(before, QLatin1Char(' ')) + text + QString(after, QLatin1Char(' ')));
}

void centerOnDesktop(QWidget* widget) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the widget stays where it is.
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    widget->move((area.width() - widget->width()) / 2, (area.height() - widget->height()) / 2);
}

namespace {

CtrlKeyProbe ctrlKeyProbe = nullptr;

}  // namespace

// Returns the probe it replaces, so that a caller can put it back; null returns to the real
// keyboard.
CtrlKeyProbe setCtrlKeyProbe(CtrlKeyProbe probe) {
    const CtrlKeyProbe previous = ctrlKeyProbe;
    ctrlKeyProbe = probe;
    return previous;
}

bool isCtrlKeyDown() {
    if (ctrlKeyProbe != nullptr) return ctrlKeyProbe();
    // The keyboard can be asked only through a GUI application; with a plain core application, or
    // none, the key counts as up.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
    // Asks the system for the state now; keyboardModifiers() would give the state as of the last
    // event received.
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

QFont defaultApplicationFont() {
    return QFont(QStringLiteral("DejaVu Sans"), 9);
}

QColor averageBrushColor(const QBrush& brush) {
    if (brush.style() != Qt::TexturePattern) return brush.color();
    // This format stores each pixel as one QRgb, which the cast of the scan lines below relies on.
    const QImage image = brush.textureImage().convertToFormat(QImage::Format_ARGB32);
    // An empty texture would make the division by the pixel count a division by zero.
    if (image.isNull() || image.width() == 0 || image.height() == 0) return brush.color();
    double red = 0;
    double green = 0;
    double blue = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            red += qRed(row[x]);
            green += qGreen(row[x]);
            blue += qBlue(row[x]);
        }
    }
    // Multiplied as double, so a large texture cannot overflow int. Alpha is ignored and the
    // result is opaque: reds of 255 and 0 average to 127.5, rounded to 128.
    const double pixels = double(image.width()) * image.height();
    return QColor(qRound(red / pixels), qRound(green / pixels), qRound(blue / pixels), 255);
}

void registerCustomEventType(int& type) {
    // Zero stands for not yet registered. Later calls keep the number, so code comparing against
    // it goes on matching; -1 lets Qt choose a free one.
    if (type == 0) type = QEvent::registerEventType(-1);
}

// A null parent is kept only on request. The result can still be null when no window of the
// application is active.
QWidget* dialogParent(QWidget* parent, bool keepNull) {
    if (parent != nullptr || keepNull) return parent;
    // No host window is ever wrapped, so the active window is the last resort.
    return QApplication::activeWindow();
}

void refreshTopLevelWindow(QWidget* widget) {
    if (widget == nullptr) return;
    while (!widget->isWindow() && widget->parentWidget() != nullptr) {
        widget = widget->parentWidget();
    }
    // Turning updates back on makes Qt schedule a repaint of the whole window.
    widget->setUpdatesEnabled(false);
    widget->setUpdatesEnabled(true);
    // Runs that repaint now. User input waits, but timers and posted events may run inside this
    // call, so callers must expect their handlers.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QString askOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter, QString* selectedFilter,
                        QFileDialog::Options options) {
    return askFileName(FileDialogRequest::Kind::openFile, parent, caption, dir, filter,
                       selectedFilter, options);
}

QString askSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter, QString* selectedFilter,
                        QFileDialog::Options options, const SaveAnswerJudge& judge) {
    return askFileName(FileDialogRequest::Kind::saveFile, parent, caption, dir, filter,
                       selectedFilter, options, judge);
}

QString progressIconPath(float progress, const QString& baseName) {
    QString suffix;
    // Negative values are markers compared exactly, so they must be passed as these very numbers;
    // -3 means no icon and gives an empty path.
    if (progress == -3.0f) return QString();
    if (progress == -1.0f) {
        suffix = QStringLiteral("_hole");
    } else if (progress == -2.0f) {
        suffix = QStringLiteral("_hole_start");
    } else if (progress == 1.0f) {
        suffix = QStringLiteral("00");
    } else {
        // Frames count down as progress grows: 0 gives "15", and 0.5 gives 15 - 8 = 7, padded to
        // "07" to match the two-digit names.
        suffix = QString::number(kLastProgressFrame - qRound(progress * kLastProgressFrame));
        if (suffix.size() < 2) suffix.prepend(QLatin1Char('0'));
    }
    return QStringLiteral(":/new/prefix1/") + baseName + suffix + QStringLiteral(".png");
}

}  // namespace lumora
