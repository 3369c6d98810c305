#pragma once

#include <QObject>

class QMessageBox;

namespace lumora {

// Makes every message box of the application show its whole text: a plain
// text is shown by a MessageBoxText in place of the box's own label, which
// keeps long words (paths) on one line and cuts them at the box's edge.
// Installed as an application event filter, it reaches each box as it is
// shown, whoever made it (our message helpers, the file dialogs' questions).
class MessageBoxFitter : public QObject {
    Q_OBJECT
public:
    explicit MessageBoxFitter(QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Puts the box's text into a MessageBoxText, once, and brings it up to date
// with the box's text. A rich text is left to the box's own label.
void fitMessageBoxText(QMessageBox& box);

}  // namespace lumora
