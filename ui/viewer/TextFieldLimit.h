#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>

class QContextMenuEvent;
class QDropEvent;
class QInputMethodEvent;
class QKeyEvent;
class QLabel;
class QMouseEvent;
class QLineEdit;
class QPlainTextEdit;
class QTextDocument;
class QWidget;

namespace lumora {

// The bytes a text takes in a stored text field: its UTF-8, as the writers
// store it.
int storedByteCount(const QString& text);

// The longest start of text whose UTF-8 takes at most maxBytes, ending
// between whole characters (utf8FittingLength).
QString storedFittingText(const QString& text, int maxBytes);

// A text after what did not fit was taken out: the characters
// [removeFrom, removeTo) of the text given.
struct FittedText {
    QString text;
    int removeFrom = 0;
    int removeTo = 0;
    bool cut() const { return removeTo > removeFrom; }
};

// text, in which [from, to) was just put, fitted into maxBytes: as much of
// the put part is kept as fits around the rest, so that a paste in the
// middle loses its own end and not the text after it. When the rest alone
// does not fit (a text set from outside), the end of the text goes.
FittedText fitInsertion(const QString& text, int from, int to, int maxBytes);

// Where a hint of hintSize goes for an editor at editorAt: below it, or
// above it where the screen ends below, whole on the screen.
QPoint hintPlace(QPoint editorAt, QSize editorSize, QSize hintSize, const QRect& screen);

// Where now differs from before: [*from, *to) of now, between the longest
// common start and the longest common end.
void changedRange(const QString& before, const QString& now, int* from, int* to);

// Keeps an editor's text within a stored text field of maxBytes bytes,
// counted as the field counts them (storedByteCount), whatever way the text
// comes in: typing, input-method text, paste by key, menu or middle click,
// drops. The incoming text is cut to the room the edit leaves before the
// editor inserts it, so that the edit is one step of the editor's own undo
// history and undo never meets the limit; what did not fit is left out
// between whole characters, and a short hint below the editor says so. A
// text set from outside is cut after the fact: a line edit gets a validator
// of its own, a plain-text edit is followed through its document's changes.
// Owned by the editor.
class TextFieldLimit : public QObject {
    Q_OBJECT
public:
    static TextFieldLimit* attach(QLineEdit* edit, int maxBytes);
    static TextFieldLimit* attach(QPlainTextEdit* edit, int maxBytes);

    int maxBytes() const { return maxBytes_; }
    // The hint window; null until something did not fit.
    QLabel* hint() const { return hint_; }
    static QString hintText(int maxBytes);

    // The start of incoming that fits the room an edit leaves when it takes
    // leavingBytes of the editor's text out (its selection, where the edit
    // replaces it); the hint is shown when something was left out. Every way
    // text comes in asks this before the editor inserts the text.
    QString fitIncoming(const QString& incoming, int leavingBytes);

    // Called with the editor's text after an edit: the text as fitted, and
    // the hint shown when something was left out.
    FittedText fitEdited(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // Something did not fit and was left out.
    void textCut();

private:
    TextFieldLimit(QWidget* editor, const QString& text, int maxBytes);
    void onDocumentChanged();
    void showHint();
    void cutAndTell();

    // The editor's text and its selection [from, to).
    QString editorText() const;
    void selection(int* from, int* to) const;
    int selectedBytes() const;

    // Each way text comes in; true when the event was taken over.
    bool onKeyPress(QKeyEvent* event);
    bool onInputMethod(QInputMethodEvent* event);
    bool onDrop(QObject* receiver, QDropEvent* event);
    bool onMiddleClick(QMouseEvent* event);
    bool onContextMenu(QContextMenuEvent* event);
    // Pastes the clipboard's text, cut to the room, as one undo step.
    void paste();
    // Puts text, already fitted, in place of the selection as one undo step.
    void insertFitted(const QString& text);
    // Hands the editor an event of ours, past this filter.
    void resend(QObject* receiver, QEvent* event);

    QPointer<QWidget> editor_;
    QPointer<QTextDocument> document_;
    // The editor's last text within the limit, to find what an edit put in.
    QString accepted_;
    const int maxBytes_;
    QPointer<QLabel> hint_;
    QTimer hintTimer_;
    bool cutting_ = false;
    bool resending_ = false;
};

}  // namespace lumora
