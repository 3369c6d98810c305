#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QLabel;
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

// Where now differs from before: [*from, *to) of now, between the longest
// common start and the longest common end.
void changedRange(const QString& before, const QString& now, int* from, int* to);

// Keeps an editor's text within a stored text field of maxBytes bytes,
// counted as the field counts them (storedByteCount), whatever way the text
// comes in: typing, input-method text, paste by key, menu or middle click,
// drops. What did not fit is left out between whole characters, and a short
// hint below the editor says so. A line edit gets a validator of its own; a
// plain-text edit is followed through its document's changes. Owned by the
// editor.
class TextFieldLimit : public QObject {
    Q_OBJECT
public:
    static TextFieldLimit* attach(QLineEdit* edit, int maxBytes);
    static TextFieldLimit* attach(QPlainTextEdit* edit, int maxBytes);

    int maxBytes() const { return maxBytes_; }
    // The hint window; null until something did not fit.
    QLabel* hint() const { return hint_; }
    static QString hintText(int maxBytes);

    // Called with the editor's text after an edit: the text as fitted, and
    // the hint shown when something was left out.
    FittedText fitEdited(const QString& text);

signals:
    // Something did not fit and was left out.
    void textCut();

private:
    TextFieldLimit(QWidget* editor, const QString& text, int maxBytes);
    void onDocumentChanged();
    void showHint();

    QPointer<QWidget> editor_;
    QPointer<QTextDocument> document_;
    // The editor's last text within the limit, to find what an edit put in.
    QString accepted_;
    const int maxBytes_;
    QPointer<QLabel> hint_;
    QTimer hintTimer_;
    bool cutting_ = false;
};

}  // namespace lumora
