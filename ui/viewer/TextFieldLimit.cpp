/*
 * Measures text as UTF-8 before an editor inserts it: the event filter works out the free bytes,
 * lets an event pass when its text fits, and otherwise swallows it and has the editor take a
 * shortened text. Text set by program is cut afterwards, by the validator of a line edit or the
 * change signal of a plain-text edit, both through fitEdited. That path compares with accepted_,
 * which therefore has to follow each change. Two flags stop the code from reacting to itself:
 * resending_ for events it sends, cutting_ for its own removal.
 */
#include "ui/viewer/TextFieldLimit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>
#include <QValidator>
#include <algorithm>

#include "engine/foundation/TextField.h"

namespace lumora {

namespace {

constexpr int kHintShownMs = 8000;
// A line edit's own limit counts UTF-16 units and would cut silently before
// the byte count is asked; the field's limit is the byte count alone.
constexpr int kNoCharacterLimit = 32767;

// The line edit's check of every text change, as QLineEdit runs it.
class StoredBytesValidator : public QValidator {
public:
    // The limit is also the QObject parent, so the validator is destroyed along with it and limit_
    // does not dangle.
    explicit StoredBytesValidator(TextFieldLimit* limit) : QValidator(limit), limit_(limit) {}

    State validate(QString& input, int& pos) const override {
        const FittedText fitted = limit_->fitEdited(input);
        if (fitted.cut()) {
            input = fitted.text;
            // The cursor goes where the removed part began, which is right behind the kept start
            // of what was put in.
            pos = fitted.removeFrom;
        }
        // Acceptable even after a cut: on Invalid the line edit would take back the whole change
        // instead of keeping the part that fits.
        return Acceptable;
    }

private:
    TextFieldLimit* limit_;
};

// Whether the editors take the key's text as typed, as they decide it:
// Control alone or with Shift is a command, AltGr types.
bool typesText(const QKeyEvent& event, bool box) {
    const QString text = event.text();
    if (text.isEmpty()) return false;
    const QChar c = text[0];
    // Format characters such as the zero-width joiner do not count as printable, so the test at
    // the end would miss them.
    if (c.category() == QChar::Other_Format) return true;
    // AltGr can arrive as Control with Alt, which equals neither combination below and so still
    // types. The keypad flag is removed first because it would spoil the exact comparison.
    const Qt::KeyboardModifiers keys = event.modifiers() & ~Qt::KeypadModifier;
    if (keys == Qt::ControlModifier || keys == (Qt::ControlModifier | Qt::ShiftModifier)) {
        return false;
    }
    // Half of a surrogate pair is not printable on its own, so a character beyond the first 65536
    // is recognised by both halves. A tab counts only in a box; a line edit does not take it as
    // typed text.
    return c.isPrint() || c.category() == QChar::Other_PrivateUse ||
           (c.isHighSurrogate() && text.size() > 1 && text[1].isLowSurrogate()) ||
           (box && c == QLatin1Char('\t'));
}

// Ends the line edit's current undo step, as its own paste does around what
// it puts in: a cursor move is the one public way to do so.
void endUndoStep(QLineEdit* line) {
    // Moving the cursor would drop a selection, and an empty text has no second position to move
    // to.
    if (line->hasSelectedText() || line->text().isEmpty()) return;
    const int at = line->cursorPosition();
    // One step away and back: from 5 to 4 and back to 5, or from 0 to 1 and back to 0.
    line->setCursorPosition(at > 0 ? at - 1 : at + 1);
    line->setCursorPosition(at);
}

}  // namespace

int storedByteCount(const QString& text) {
    // Sizes differ from QString's own: "é" is one unit but two bytes, and an emoji of two units
    // takes four bytes.
    return text.toUtf8().size();
}

// With maxBytes 2, "aé" gives "a", since the second letter would need bytes 2 and 3. A negative
// maxBytes counts as 0; cast to size_t directly it would become a huge limit.
QString storedFittingText(const QString& text, int maxBytes) {
    const QByteArray bytes = text.toUtf8();
    const size_t fit =
        utf8FittingLength(bytes.constData(), size_t(bytes.size()), size_t(std::max(maxBytes, 0)));
    return QString::fromUtf8(bytes.constData(), int(fit));
}

QPoint hintPlace(QPoint editorAt, QSize editorSize, QSize hintSize, const QRect& screen) {
    // Below the editor, or above it where the screen ends below; never
    // across the screen's edges.
    int y = editorAt.y() + editorSize.height();
    // QRect's bottom() is the last row inside, hence the + 1. On a 1920 by 1080 screen, an editor
    // at (1800, 1050), 24 high, with a hint of 300 by 40 would end at 1114, so the hint moves up
    // to y 1010 and left to x 1620.
    if (y + hintSize.height() > screen.bottom() + 1) y = editorAt.y() - hintSize.height();
    const int x =
        std::max(screen.left(), std::min(editorAt.x(), screen.right() + 1 - hintSize.width()));
    // Covers an editor that is partly off the screen or has no room on either side. The outer max
    // wins, so a hint larger than the screen still shows its top left corner.
    y = std::max(screen.top(), std::min(y, screen.bottom() + 1 - hintSize.height()));
    return QPoint(x, y);
}

// Example: "abXYZcd" with [2, 5) put in and maxBytes 5. The rest takes 4 bytes, room is 1, so "X"
// stays, [3, 5) is removed and the result is "abXcd". When the whole part fits, removeFrom equals
// removeTo and cut() is false.
FittedText fitInsertion(const QString& text, int from, int to, int maxBytes) {
    FittedText fitted;
    from = std::clamp(from, 0, text.size());
    // Clamped against the already clamped from, so the range is never reversed.
    to = std::clamp(to, from, text.size());
    const int room = maxBytes - storedByteCount(text.left(from)) - storedByteCount(text.mid(to));
    // The rest is over the limit by itself, so the range no longer matters: the longest fitting
    // start of the whole text stays.
    if (room < 0) {
        fitted.removeFrom = storedFittingText(text, maxBytes).size();
        fitted.removeTo = text.size();
    } else {
        fitted.removeFrom = from + storedFittingText(text.mid(from, to - from), room).size();
        fitted.removeTo = to;
    }
    fitted.text = text.left(fitted.removeFrom) + text.mid(fitted.removeTo);
    return fitted;
}

// From "abc" to "abXc" the result is [2, 3). A pure deletion such as "abc" to "ac" gives the empty
// range [1, 1).
void changedRange(const QString& before, const QString& now, int* from, int* to) {
    const int shorter = std::min(before.size(), now.size());
    int start = 0;
    while (start < shorter && before[start] == now[start]) ++start;
    // A common start never ends inside a surrogate pair.
    if (start > 0 && now[start - 1].isHighSurrogate()) --start;
    int end = 0;
    // Bounded by what the common start left over, so that the two do not overlap: from "aaa" to
    // "aaaa" the start takes 3, the end gets 0, and the range is [3, 4).
    while (end < shorter - start && before[before.size() - 1 - end] == now[now.size() - 1 - end]) {
        ++end;
    }
    // The common end likewise must not begin with the second half of a pair, or a cut beside it
    // would leave half a character.
    if (end > 0 && now[now.size() - end].isLowSurrogate()) --end;
    *from = start;
    *to = now.size() - end;
}

// The text passed in becomes accepted_ as it stands, without being cut here. The editor is the
// QObject parent and deletes the limit.
TextFieldLimit::TextFieldLimit(QWidget* editor, const QString& text, int maxBytes)
    : QObject(editor), editor_(editor), accepted_(text), maxBytes_(maxBytes) {
    hintTimer_.setSingleShot(true);
    // The label is hidden and not deleted, so the next cut can show it again.
    connect(&hintTimer_, &QTimer::timeout, this, [this] {
        if (hint_ != nullptr) hint_->hide();
    });
}

TextFieldLimit* TextFieldLimit::attach(QLineEdit* edit, int maxBytes) {
    auto* limit = new TextFieldLimit(edit, edit->text(), maxBytes);
    edit->setMaxLength(kNoCharacterLimit);
    // Replaces whatever validator the edit had. The limit is made first because the validator
    // calls into it.
    edit->setValidator(new StoredBytesValidator(limit));
    edit->installEventFilter(limit);
    return limit;
}

TextFieldLimit* TextFieldLimit::attach(QPlainTextEdit* edit, int maxBytes) {
    auto* limit = new TextFieldLimit(edit, edit->toPlainText(), maxBytes);
    limit->document_ = edit->document();
    // The document, not the editor: it is whole whenever it reports a change.
    connect(edit->document(), &QTextDocument::contentsChanged, limit,
            &TextFieldLimit::onDocumentChanged);
    // Mouse, drops and the mouse's context menu reach the viewport.
    edit->installEventFilter(limit);
    // One filter now watches two objects, so eventFilter has to check which of them an event was
    // sent to.
    edit->viewport()->installEventFilter(limit);
    return limit;
}

QString TextFieldLimit::hintText(int maxBytes) {
    return tr("What did not fit was left out: %1 bytes fit here,\n"
              "and a letter beyond A to Z takes two to four of them.")
        .arg(maxBytes);
}

// With maxBytes 10, a text of 9 bytes and 4 of them selected, room is 5, so "€€" (6 bytes) comes
// back as "€". A room below zero leaves everything out. Call it once per edit, as a cut shows the
// hint and emits textCut.
QString TextFieldLimit::fitIncoming(const QString& incoming, int leavingBytes) {
    const int room = maxBytes_ - storedByteCount(editorText()) + leavingBytes;
    QString fitted = storedFittingText(incoming, room);
    // The result is a start of incoming, so comparing lengths is enough to see a cut.
    if (fitted.size() < incoming.size()) cutAndTell();
    return fitted;
}

FittedText TextFieldLimit::fitEdited(const QString& text) {
    FittedText fitted;
    if (storedByteCount(text) <= maxBytes_) {
        fitted.text = text;
    } else {
        int from = 0, to = 0;
        // Needs accepted_ from before this edit, so it is replaced only at the end. It is replaced
        // for fitting texts too, or the next comparison would blame older edits.
        changedRange(accepted_, text, &from, &to);
        fitted = fitInsertion(text, from, to, maxBytes_);
        cutAndTell();
    }
    accepted_ = fitted.text;
    return fitted;
}

void TextFieldLimit::onDocumentChanged() {
    // removeSelectedText below makes the document report another change, which would enter this
    // method again in the middle of the cut.
    if (cutting_ || document_ == nullptr) return;
    const FittedText fitted = fitEdited(document_->toPlainText());
    if (!fitted.cut()) return;
    // toPlainText keeps one character per document position.
    cutting_ = true;
    // A cursor removes just the range. Setting the whole text again would wipe the undo history
    // and reset the user's cursor.
    QTextCursor cursor(document_);
    cursor.setPosition(fitted.removeFrom);
    cursor.setPosition(fitted.removeTo, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cutting_ = false;
    accepted_ = document_->toPlainText();
}

void TextFieldLimit::cutAndTell() {
    // The hint goes up before the signal, so a receiver can already ask for hint().
    showHint();
    emit textCut();
}

QString TextFieldLimit::editorText() const {
    if (auto* line = qobject_cast<QLineEdit*>(editor_)) return line->text();
    if (auto* box = qobject_cast<QPlainTextEdit*>(editor_)) return box->toPlainText();
    return QString();
}

void TextFieldLimit::selection(int* from, int* to) const {
    *from = *to = 0;
    if (auto* line = qobject_cast<QLineEdit*>(editor_)) {
        *from = *to = line->cursorPosition();
        // Without a selection both ends are the cursor position; selectionStart() would give -1
        // then.
        if (line->hasSelectedText()) {
            *from = line->selectionStart();
            *to = line->selectionEnd();
        }
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(editor_)) {
        // toPlainText keeps one character per document position.
        const QTextCursor cursor = box->textCursor();
        *from = cursor.selectionStart();
        *to = cursor.selectionEnd();
    }
}

int TextFieldLimit::selectedBytes() const {
    int from = 0, to = 0;
    selection(&from, &to);
    // Positions count UTF-16 units, so the selected text itself is measured: "né" spans two units
    // but three bytes.
    return storedByteCount(editorText().mid(from, to - from));
}

bool TextFieldLimit::eventFilter(QObject* watched, QEvent* event) {
    // An event sent by resend is already cut and has to reach the editor; filtering it again would
    // count it twice.
    if (resending_ || editor_ == nullptr) return false;
    auto* line = qobject_cast<QLineEdit*>(editor_);
    auto* box = qobject_cast<QPlainTextEdit*>(editor_);
    // A read-only editor takes no text from the user, so its events pass unchanged.
    if ((line != nullptr && line->isReadOnly()) || (box != nullptr && box->isReadOnly())) {
        return false;
    }
    // Keys and input methods reach the editor; the mouse and drops reach a
    // plain-text edit's viewport.
    const bool mouseTarget = watched == (box != nullptr ? box->viewport() : editor_.data());
    switch (event->type()) {
        case QEvent::KeyPress:
            return watched == editor_ && onKeyPress(static_cast<QKeyEvent*>(event));
        case QEvent::InputMethod:
            return watched == editor_ && onInputMethod(static_cast<QInputMethodEvent*>(event));
        case QEvent::Drop:
            return mouseTarget && onDrop(watched, static_cast<QDropEvent*>(event));
        case QEvent::MouseButtonRelease:
            return mouseTarget && onMiddleClick(static_cast<QMouseEvent*>(event));
        case QEvent::ContextMenu:
            // Accepted from both watched objects: the menu key sends this event to the editor, the
            // mouse to a box's viewport.
            return onContextMenu(static_cast<QContextMenuEvent*>(event));
        default:
            return false;
    }
}

bool TextFieldLimit::onKeyPress(QKeyEvent* event) {
    // Comes first, because typesText takes Control with a letter for a command and would let the
    // editor paste uncut text.
    if (event->matches(QKeySequence::Paste)) {
        paste();
        return true;
    }
    const bool box = qobject_cast<QPlainTextEdit*>(editor_) != nullptr;
    QString incoming = event->text();
    // A plain-text edit starts a line on Return or Enter.
    if (box && (event->matches(QKeySequence::InsertParagraphSeparator) ||
                event->matches(QKeySequence::InsertLineSeparator))) {
        incoming = QStringLiteral("\n");
    } else if (!typesText(*event, box)) {
        // Commands, cursor keys and deletion add no text and go on to the editor.
        return false;
    }
    const QString fitted = fitIncoming(incoming, selectedBytes());
    if (fitted == incoming) return false;
    // With no room at all the key is swallowed and the selection stays. A part can remain only
    // when one key brings several characters, as some layouts do.
    if (!fitted.isEmpty()) {
        QKeyEvent shorter(QEvent::KeyPress, event->key(), event->modifiers(), fitted,
                          event->isAutoRepeat(), ushort(fitted.size()));
        resend(editor_, &shorter);
    }
    return true;
}

bool TextFieldLimit::onInputMethod(QInputMethodEvent* event) {
    const QString commit = event->commitString();
    // Text still being composed is not yet part of the editor's text, so it is left alone until it
    // is committed.
    if (commit.isEmpty()) return false;
    // The editor takes the selection out first, then the replaced range
    // around its cursor.
    int from = 0, to = 0;
    selection(&from, &to);
    const QString text = editorText();
    const QString rest = text.left(from) + text.mid(to);
    int cursor = from;
    if (from == to) {
        if (auto* line = qobject_cast<QLineEdit*>(editor_)) cursor = line->cursorPosition();
    }
    // replacementStart counts from the cursor and may be negative: with the cursor at 5, start -2
    // and length 2, characters 3 and 4 give way and their bytes count as room.
    const int start = std::clamp(cursor + event->replacementStart(), 0, int(rest.size()));
    const int length = std::clamp(event->replacementLength(), 0, int(rest.size()) - start);
    const QString fitted =
        fitIncoming(commit, selectedBytes() + storedByteCount(rest.mid(start, length)));
    if (fitted == commit) return false;
    // Sent even when nothing fits, because the event also carries the composed text and the range
    // to replace.
    QInputMethodEvent shorter(event->preeditString(), event->attributes());
    shorter.setCommitString(fitted, event->replacementStart(), event->replacementLength());
    resend(editor_, &shorter);
    return true;
}

bool TextFieldLimit::onDrop(QObject* receiver, QDropEvent* event) {
    if (!event->mimeData()->hasText()) return false;
    const QString incoming = event->mimeData()->text();
    // A move inside the editor takes the selection out; any other drop puts
    // the text in beside it.
    const QObject* source = event->source();
    // The drag source may be the editor or a child such as its viewport. Moving 4 bytes inside a
    // full field then finds 4 bytes of room and passes unchanged.
    const bool ownMove = event->dropAction() == Qt::MoveAction &&
                         (source == editor_ || (source != nullptr && source->parent() == editor_));
    const QString fitted = fitIncoming(incoming, ownMove ? selectedBytes() : 0);
    if (fitted == incoming) return false;
    // What was left out stays where it came from: a move would take all of
    // it away from the source.
    QMimeData shorterText;
    shorterText.setText(fitted);
    // shorterText lives on the stack, which is enough because resend returns only after delivery.
    QDropEvent shorter(event->posF(), Qt::CopyAction, &shorterText, event->mouseButtons(),
                       event->keyboardModifiers());
    resend(receiver, &shorter);
    // The drag source reads this action when the drag ends; as a copy it does not delete its text.
    event->setDropAction(Qt::CopyAction);
    event->setAccepted(shorter.isAccepted());
    return true;
}

bool TextFieldLimit::onMiddleClick(QMouseEvent* event) {
    QClipboard* clipboard = QApplication::clipboard();
    // Only some platforms, such as X11, keep a selection clipboard that a middle click pastes.
    if (event->button() != Qt::MiddleButton || !clipboard->supportsSelection()) return false;
    const QString incoming = clipboard->text(QClipboard::Selection);
    if (incoming.isEmpty()) return false;
    // The click puts the text at the cursor, in place of no selection.
    const QString fitted = fitIncoming(incoming, 0);
    if (fitted == incoming) return false;
    // insertFitted replaces the selection, so it has to go first. In a box the new cursor also
    // moves to the clicked place.
    if (auto* line = qobject_cast<QLineEdit*>(editor_)) {
        line->deselect();
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(editor_)) {
        box->setTextCursor(box->cursorForPosition(event->pos()));
    }
    insertFitted(fitted);
    return true;
}

bool TextFieldLimit::onContextMenu(QContextMenuEvent* event) {
    QMenu* menu = nullptr;
    if (auto* line = qobject_cast<QLineEdit*>(editor_)) {
        menu = line->createStandardContextMenu();
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(editor_)) {
        menu = box->createStandardContextMenu();
    }
    if (menu == nullptr) return false;
    QAction* pasteAction = menu->findChild<QAction*>(QStringLiteral("edit-paste"));
    // The line edit's menu names its actions only by their text.
    for (QAction* action : menu->actions()) {
        if (pasteAction == nullptr && qobject_cast<QLineEdit*>(editor_) != nullptr &&
            action->text().startsWith(QLineEdit::tr("&Paste"))) {
            pasteAction = action;
        }
    }
    // Returning false lets the editor open its own menu, so the one made here is deleted.
    if (pasteAction == nullptr) {
        delete menu;
        return false;
    }
    // Removes the editor's own paste from the action; otherwise it would run beside ours and
    // insert the uncut text.
    disconnect(pasteAction, &QAction::triggered, nullptr, nullptr);
    connect(pasteAction, &QAction::triggered, this, &TextFieldLimit::paste);
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    return true;
}

void TextFieldLimit::paste() {
    const QString incoming = QApplication::clipboard()->text();
    const QString fitted = fitIncoming(incoming, selectedBytes());
    // Text that fits goes through the editor's own paste, which keeps its usual handling and undo
    // step.
    if (fitted != incoming) {
        insertFitted(fitted);
    } else if (auto* line = qobject_cast<QLineEdit*>(editor_)) {
        line->paste();
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(editor_)) {
        box->paste();
    }
}

void TextFieldLimit::insertFitted(const QString& text) {
    if (auto* line = qobject_cast<QLineEdit*>(editor_)) {
        // Closed on both sides, so that one undo takes back the inserted text without the letters
        // typed just before or after it.
        endUndoStep(line);
        line->insert(text);
        endUndoStep(line);
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(editor_)) {
        // textCursor() gives a copy, so the moved cursor is set back below. The edit block joins
        // removing the selection and inserting into one undo step.
        QTextCursor cursor = box->textCursor();
        cursor.beginEditBlock();
        cursor.insertText(text);
        cursor.endEditBlock();
        box->setTextCursor(cursor);
        box->ensureCursorVisible();
    }
}

void TextFieldLimit::resend(QObject* receiver, QEvent* event) {
    resending_ = true;
    // sendEvent delivers before it returns, so the flag covers just this event and callers may
    // pass one from their stack.
    QApplication::sendEvent(receiver, event);
    resending_ = false;
}

void TextFieldLimit::showHint() {
    // A text cut before the window is shown gives no hint, though textCut is still emitted.
    if (editor_ == nullptr || !editor_->isVisible()) return;
    if (hint_ == nullptr) {
        // The editor owns the label, but Qt::ToolTip makes it a window of its own, which is why it
        // is placed in global coordinates.
        hint_ = new QLabel(hintText(maxBytes_), editor_, Qt::ToolTip);
        hint_->setObjectName(QStringLiteral("textFieldLimitHint"));
        hint_->setForegroundRole(QPalette::ToolTipText);
        hint_->setBackgroundRole(QPalette::ToolTipBase);
        hint_->setAutoFillBackground(true);
        hint_->setMargin(4);
        hint_->setFrameShape(QFrame::Box);
    }
    // Placed once shown, with the size its style and its frame give it then;
    // move() places the frame.
    hint_->show();
    hint_->adjustSize();
    hint_->move(hintPlace(editor_->mapToGlobal(QPoint(0, 0)), editor_->size(),
                          hint_->frameGeometry().size(), editor_->screen()->availableGeometry()));
    // Another cut while the hint is up starts the full eight seconds again.
    hintTimer_.start(kHintShownMs);
}

}  // namespace lumora
