#include "ui/viewer/MessageBoxFitter.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>

#include "ui/viewer/MessageBoxText.h"

namespace lumora {

namespace {

// The label QMessageBox shows its text in.
const char kBoxLabelName[] = "qt_msgbox_label";

bool showsRichText(const QLabel& label) {
    return label.textFormat() == Qt::RichText ||
           (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
}

}  // namespace

MessageBoxFitter::MessageBoxFitter(QObject* parent) : QObject(parent) {}

bool MessageBoxFitter::eventFilter(QObject* watched, QEvent* event) {
    // Show arrives before the box's own show handler, which sizes the box.
    if (event->type() == QEvent::Show) {
        if (auto* box = qobject_cast<QMessageBox*>(watched)) fitMessageBoxText(*box);
    }
    return false;
}

void fitMessageBoxText(QMessageBox& box) {
    auto* label = box.findChild<QLabel*>(QLatin1String(kBoxLabelName), Qt::FindDirectChildrenOnly);
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (label == nullptr || grid == nullptr || showsRichText(*label)) return;
    auto* text = box.findChild<MessageBoxText*>(QString(), Qt::FindDirectChildrenOnly);
    if (text == nullptr) {
        text = new MessageBoxText(&box);
        // The layout gives up the label's item: it is ours to delete.
        QLayoutItem* labelItem = grid->replaceWidget(label, text);
        if (labelItem == nullptr) {
            delete text;
            return;
        }
        delete labelItem;
        // Kept, hidden: the box copies its text from it (Ctrl+C).
        label->hide();
    }
    text->setText(label->text());
}

}  // namespace lumora
