#include "ui/viewer/TextFieldLimit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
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
    explicit StoredBytesValidator(TextFieldLimit* limit) : QValidator(limit), limit_(limit) {}

    State validate(QString& input, int& pos) const override {
        const FittedText fitted = limit_->fitEdited(input);
        if (fitted.cut()) {
            input = fitted.text;
            pos = fitted.removeFrom;
        }
        return Acceptable;
    }

private:
    TextFieldLimit* limit_;
};

}  // namespace

int storedByteCount(const QString& text) {
    return text.toUtf8().size();
}

QString storedFittingText(const QString& text, int maxBytes) {
    const QByteArray bytes = text.toUtf8();
    const size_t fit =
        utf8FittingLength(bytes.constData(), size_t(bytes.size()), size_t(std::max(maxBytes, 0)));
    return QString::fromUtf8(bytes.constData(), int(fit));
}

FittedText fitInsertion(const QString& text, int from, int to, int maxBytes) {
    FittedText fitted;
    from = std::clamp(from, 0, text.size());
    to = std::clamp(to, from, text.size());
    const int room = maxBytes - storedByteCount(text.left(from)) - storedByteCount(text.mid(to));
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

void changedRange(const QString& before, const QString& now, int* from, int* to) {
    const int shorter = std::min(before.size(), now.size());
    int start = 0;
    while (start < shorter && before[start] == now[start]) ++start;
    // A common start never ends inside a surrogate pair.
    if (start > 0 && now[start - 1].isHighSurrogate()) --start;
    int end = 0;
    while (end < shorter - start && before[before.size() - 1 - end] == now[now.size() - 1 - end]) {
        ++end;
    }
    if (end > 0 && now[now.size() - end].isLowSurrogate()) --end;
    *from = start;
    *to = now.size() - end;
}

TextFieldLimit::TextFieldLimit(QWidget* editor, const QString& text, int maxBytes)
    : QObject(editor), editor_(editor), accepted_(text), maxBytes_(maxBytes) {
    hintTimer_.setSingleShot(true);
    connect(&hintTimer_, &QTimer::timeout, this, [this] {
        if (hint_ != nullptr) hint_->hide();
    });
}

TextFieldLimit* TextFieldLimit::attach(QLineEdit* edit, int maxBytes) {
    auto* limit = new TextFieldLimit(edit, edit->text(), maxBytes);
    edit->setMaxLength(kNoCharacterLimit);
    edit->setValidator(new StoredBytesValidator(limit));
    return limit;
}

TextFieldLimit* TextFieldLimit::attach(QPlainTextEdit* edit, int maxBytes) {
    auto* limit = new TextFieldLimit(edit, edit->toPlainText(), maxBytes);
    limit->document_ = edit->document();
    // The document, not the editor: it is whole whenever it reports a change.
    connect(edit->document(), &QTextDocument::contentsChanged, limit,
            &TextFieldLimit::onDocumentChanged);
    return limit;
}

QString TextFieldLimit::hintText(int maxBytes) {
    return tr("What did not fit was left out: %1 bytes fit here,\n"
              "and a letter beyond A to Z takes two to four of them.")
        .arg(maxBytes);
}

FittedText TextFieldLimit::fitEdited(const QString& text) {
    FittedText fitted;
    if (storedByteCount(text) <= maxBytes_) {
        fitted.text = text;
    } else {
        int from = 0, to = 0;
        changedRange(accepted_, text, &from, &to);
        fitted = fitInsertion(text, from, to, maxBytes_);
        showHint();
        emit textCut();
    }
    accepted_ = fitted.text;
    return fitted;
}

void TextFieldLimit::onDocumentChanged() {
    if (cutting_ || document_ == nullptr) return;
    const FittedText fitted = fitEdited(document_->toPlainText());
    if (!fitted.cut()) return;
    // toPlainText keeps one character per document position.
    cutting_ = true;
    QTextCursor cursor(document_);
    cursor.setPosition(fitted.removeFrom);
    cursor.setPosition(fitted.removeTo, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cutting_ = false;
    accepted_ = document_->toPlainText();
}

void TextFieldLimit::showHint() {
    if (editor_ == nullptr || !editor_->isVisible()) return;
    if (hint_ == nullptr) {
        hint_ = new QLabel(hintText(maxBytes_), editor_, Qt::ToolTip);
        hint_->setObjectName(QStringLiteral("textFieldLimitHint"));
        hint_->setForegroundRole(QPalette::ToolTipText);
        hint_->setBackgroundRole(QPalette::ToolTipBase);
        hint_->setAutoFillBackground(true);
        hint_->setMargin(4);
        hint_->setFrameShape(QFrame::Box);
    }
    hint_->adjustSize();
    hint_->move(editor_->mapToGlobal(QPoint(0, editor_->height())));
    hint_->show();
    hintTimer_.start(kHintShownMs);
}

}  // namespace lumora
