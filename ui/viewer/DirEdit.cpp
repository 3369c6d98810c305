#include "ui/viewer/DirEdit.h"

#include <QDir>
#include <QHBoxLayout>
#include <QToolButton>

#include "ui/viewer/DialogHooks.h"

namespace lumora {

namespace {

// The file dialogs' "no sheet" option (value 8), which Qt 5.15 spells only
// under a deprecated name.
constexpr QFileDialog::Option kDontUseSheet = QFileDialog::Option(8);

// One trailing '/' removed; '\' is a name character on this platform.
QString withoutTrailingSlash(const QString& path) {
    return path.endsWith(QLatin1Char('/')) ? path.left(path.size() - 1) : path;
}

}  // namespace

void LineEditEx::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    emit focusChanged();
}

void LineEditEx::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    emit focusChanged();
}

void LineEditEx::dragEnterEvent(QDragEnterEvent* event) {
    QLineEdit::dragEnterEvent(event);
    ++dragEnterCount;
    emit dragEnterCntChanged();
}

void LineEditEx::dragLeaveEvent(QDragLeaveEvent* event) {
    QLineEdit::dragLeaveEvent(event);
    --dragEnterCount;
    emit dragEnterCntChanged();
}

void LineEditEx::dropEvent(QDropEvent* event) {
    QLineEdit::dropEvent(event);
    --dragEnterCount;
    emit dragEnterCntChanged();
}

DirEdit::DirEdit(QWidget* parent)
    : QWidget(parent), placeholderText(tr("Please specify a valid folder")) {
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(6);
    layout->setContentsMargins(0, 0, 0, 0);
    edit_ = new LineEditEx(this);
    normalTextColor_ = edit_->palette().color(QPalette::Current, QPalette::Text);
    connect(edit_, &QLineEdit::textEdited, this, &DirEdit::onTextEdited);
    connect(edit_, &LineEditEx::focusChanged, this, &DirEdit::onEditFocusChanged);
    connect(edit_, &LineEditEx::dragEnterCntChanged, this, &DirEdit::onEditDragEnterCntChanged);
    layout->addWidget(edit_);
    button_ = new QToolButton(this);
    button_->setText(QStringLiteral("..."));
    connect(button_, &QToolButton::clicked, this, &DirEdit::onButtonClicked);
    layout->addWidget(button_);
    setFocusProxy(edit_);
    setTabOrder(edit_, button_);
    refreshField();
}

QString DirEdit::dir() const {
    return withoutTrailingSlash(folder_.trimmed());
}

void DirEdit::setDir(const QString& folder) {
    folder_ = withoutTrailingSlash(folder.trimmed());
    refreshField();
    emit dirChanged();
}

void DirEdit::onTextEdited(const QString& text) {
    folder_ = QDir::fromNativeSeparators(text);
    refreshField();
    emit dirChanged();
}

void DirEdit::onEditFocusChanged() {
    refreshField();
}

void DirEdit::onEditDragEnterCntChanged() {
    refreshField();
}

void DirEdit::onButtonClicked() {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::existingFolder;
    request.parent = this;
    request.dir = folder_;
    request.caption = browseCaption;
    request.options = QFileDialog::ShowDirsOnly | kDontUseSheet;
    const QString chosen = runFileDialog(request);
    if (chosen.isEmpty()) return;
    folder_ = withoutTrailingSlash(QDir::fromNativeSeparators(chosen));
    refreshField();
    emit dirChanged();
}

void DirEdit::refreshField() {
    const bool placeholder = folder_.isEmpty() && !edit_->hasFocus() && edit_->dragEnterCount == 0;
    const QColor colour = placeholder ? QColor(Qt::red) : normalTextColor_;
    const QString text = placeholder ? placeholderText : QDir::toNativeSeparators(folder_);
    QPalette palette = edit_->palette();
    if (palette.color(QPalette::Current, QPalette::Text) != colour) {
        palette.setBrush(QPalette::Text, colour);
        edit_->setPalette(palette);
    }
    if (edit_->text() != text) edit_->setText(text);
}

}  // namespace lumora
