#include "ui/viewer/EditableLabel.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWheelEvent>
#include <algorithm>

namespace lumora {

namespace {

bool isEditorKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

// Where the wheel steps from: the typed whole number, 0 for a lone sign, and
// the label's own value for any other text, which Return would refuse.
int wheelStart(const QString& digits, int labelValue, bool& typedNumber) {
    typedNumber = false;
    if (digits == QLatin1String("+") || digits == QLatin1String("-")) return 0;
    const int typed = digits.toInt(&typedNumber);
    return typedNumber ? typed : labelValue;
}

}  // namespace

// ---- Editor ----

EditableLabel::Edit::Edit(EditableLabel* label) : QLineEdit(label), label_(label) {}

bool EditableLabel::Edit::event(QEvent* event) {
    // Window-wide shortcuts (Apply on Return, Cancel on Escape) must not take
    // these keys from the edit.
    if (event->type() == QEvent::ShortcutOverride &&
        isEditorKey(static_cast<QKeyEvent*>(event)->key())) {
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void EditableLabel::Edit::keyPressEvent(QKeyEvent* event) {
    // Escape, or Return on text that is not a value of the range: the whole
    // entry is refused and the label keeps its value.
    const bool refused =
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !hasAcceptableInput();
    if (event->key() == Qt::Key_Escape || refused) {
        label_->cancelEditing();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
    // QLineEdit passes Return on to its parents, where a window would take
    // it for its default button.
    if (isEditorKey(event->key())) event->accept();
}

void EditableLabel::Edit::focusOutEvent(QFocusEvent* event) {
    // An acceptable value is taken as Return takes it (editingFinished);
    // anything else is refused whole, as on Return.
    QLineEdit::focusOutEvent(event);
    if (label_->isEditing() && event->reason() != Qt::PopupFocusReason) label_->cancelEditing();
}

void EditableLabel::Edit::wheelEvent(QWheelEvent* event) {
    event->accept();
    const int delta = event->angleDelta().y();
    if (delta == 0) return;
    const QString old = text();
    const QChar unit = label_->unit();
    const bool hadUnit = !unit.isNull() && old.endsWith(unit);
    const bool hadPlus = old.startsWith(QLatin1Char('+'));
    const QString digits = hadUnit ? old.left(old.size() - 1) : old;
    bool typedNumber = false;
    const int d = wheelStart(digits, label_->startValue(), typedNumber);
    const int minimum = label_->minimum();
    const int step = label_->step();
    const int s = delta > 0 ? 1 : -1;
    const int e =
        std::clamp(minimum + step * ((d - minimum) / step + s), minimum, label_->maximum());
    if (e == d && typedNumber) return;
    QString next = QString::number(e);
    if (e >= 0 && hadPlus) next.prepend(QLatin1Char('+'));
    if (hadUnit) next.append(unit);
    setText(next);
}

int EditableLabel::Edit::widthFor(const QString& shown) const {
    // As QLineEdit::sizeHint, with the text in place of its usual room.
    const QMargins text = textMargins();
    const QMargins contents = contentsMargins();
    constexpr int kHorizontalMargin = 2;  // QLineEdit's own, each side
    constexpr int kCursor = 1;
    const int w = fontMetrics().horizontalAdvance(shown) + 2 * kHorizontalMargin + kCursor +
                  text.left() + text.right() + contents.left() + contents.right();
    QStyleOptionFrame option;
    initStyleOption(&option);
    return style()
        ->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(w, height()), this)
        .width();
}

// ---- Validator ----

EditableLabel::Validator::Validator(EditableLabel* label) : QValidator(label), label_(label) {}

QValidator::State EditableLabel::Validator::validate(QString& input, int&) const {
    // Nothing is dropped while typing: "7.5" stays "7.5" to be refused whole
    // rather than becoming "75" one refused character at a time.
    bool isNumber = false;
    const int value = label_->withoutUnit(input).toInt(&isNumber);
    const bool acceptable = isNumber && value >= label_->minimum() && value <= label_->maximum();
    return acceptable ? Acceptable : Intermediate;
}

// ---- Label ----

EditableLabel::EditableLabel(QWidget* parent)
    : QLabel(parent), editor_(new Edit(this)), validator_(this) {
    setCursor(Qt::PointingHandCursor);
    editor_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    editor_->hide();
    editor_->setValidator(&validator_);
    connect(editor_, &QLineEdit::editingFinished, this, &EditableLabel::onEditingFinished);
    connect(editor_, &QLineEdit::textChanged, this, [this] {
        if (editing_) placeEditor();
    });
}

EditableLabel::~EditableLabel() {
    // While editing, the editor belongs to the window.
    if (editor_ != nullptr && editor_->parent() != this) delete editor_;
}

void EditableLabel::setRange(int minimum, int maximum, int step, QChar unit) {
    minimum_ = minimum;
    maximum_ = maximum;
    step_ = step > 0 ? step : 1;
    unit_ = unit;
}

void EditableLabel::setEditorMargins(int left, int right) {
    leftMargin_ = left;
    rightMargin_ = right;
}

QString EditableLabel::withoutUnit(const QString& text) const {
    return !unit_.isNull() && text.endsWith(unit_) ? text.left(text.size() - 1) : text;
}

QString EditableLabel::formatValue(int value) const {
    QString text = QString::number(value);
    if (minimum_ < 0 && value >= 0) text.prepend(QLatin1Char('+'));
    if (!unit_.isNull()) text.append(unit_);
    return text;
}

int EditableLabel::widestValueWidth() const {
    // As QLabel measures its text for its size hint, which rounds the
    // advance up at some font sizes.
    int widest = 0;
    for (int value = minimum_; value <= maximum_; ++value) {
        const QString text = formatValue(value);
        widest = std::max({widest, fontMetrics().horizontalAdvance(text),
                           fontMetrics().boundingRect(QRect(), Qt::TextSingleLine, text).width()});
    }
    const QMargins chrome = contentsMargins();
    return widest + chrome.left() + chrome.right() + 2 * margin() + std::max(indent(), 0);
}

void EditableLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !rect().contains(event->pos())) return;
    openEditor();
}

void EditableLabel::hideEvent(QHideEvent* event) {
    cancelEditing();
    QLabel::hideEvent(event);
}

void EditableLabel::openEditor() {
    // A child of the window, so that a text wider than the label is not cut.
    QWidget* host = window();
    if (editor_->parentWidget() != host) editor_->setParent(host);
    // The label's own font, not the window's.
    editor_->setFont(font());
    QString shown = withoutUnit(text());
    if (shown.startsWith(QLatin1Char('+'))) shown.remove(0, 1);
    startValue_ = shown.toInt();
    editing_ = true;
    editor_->setText(shown);
    placeEditor();
    editor_->show();
    editor_->raise();
    editor_->selectAll();
    editor_->setFocus(Qt::OtherFocusReason);
}

void EditableLabel::placeEditor() {
    QRect area = rect();
    const int h = editor_->sizeHint().height();
    if (h < height()) {
        const int d = height() - h;
        area.setTop(area.top() + d / 2);
        area.setBottom(area.bottom() - (d - d / 2));
    }
    area.setLeft(area.left() + leftMargin_);
    area.setRight(area.right() + rightMargin_);
    QWidget* host = editor_->parentWidget();
    if (host != this) area.moveTopLeft(mapTo(host, area.topLeft()));
    // Right-aligned text: a longer one widens the editor to the left, as far
    // as the window reaches.
    const int needed = editor_->widthFor(editor_->text());
    if (needed > area.width()) area.setLeft(std::max(area.right() + 1 - needed, 0));
    editor_->setGeometry(area);
}

void EditableLabel::closeEditor() {
    editor_->hide();
    if (editor_->parentWidget() != this) editor_->setParent(this);
}

void EditableLabel::onEditingFinished() {
    // Qt also reports the focus leaving the closed editor: one finish only.
    if (!editing_) return;
    editing_ = false;
    const int typed = withoutUnit(editor_->text()).toInt();
    const int k = qRound(float(typed - minimum_) / float(step_));
    const int value = minimum_ + step_ * k;
    setText(formatValue(value));
    closeEditor();
    if (value != startValue_) emit valueEdited(value);
}

void EditableLabel::cancelEditing() {
    if (!editing_) return;
    editing_ = false;
    closeEditor();
}

}  // namespace lumora
