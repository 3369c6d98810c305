#include "ui/preferences/GpuDetectionLogDialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <optional>

#include "app/OpenClGuard.h"
#include "app/TextHelpers.h"
#include "app/WindowGeometry.h"
#include "gpu/GpuDetectionLog.h"
#include "ui/preferences/BaseOptionsDialog.h"

namespace lumora {

namespace {

// Whether the retry box is offered does not change while the process lives.
bool retryBoxOffered() {
    static const bool offered = !readLastOpenCLInitSuccess();
    return offered;
}

}  // namespace

void runGpuDetectionLogDialog(QWidget* parent) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("gpuDetectionLogDialog"));
    dialog.setWindowFlags(dialog.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    dialog.setWindowTitle(QStringLiteral("GPU detection log"));
    dialog.resize(550, 250);
    keepOnScreen(&dialog);
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QPlainTextEdit(&dialog);
    text->setReadOnly(true);
    text->setPlainText(toQString(gpuDetectionLog));
    layout->addWidget(text);
    QCheckBox* retry = nullptr;
    if (retryBoxOffered()) {
        retry = new QCheckBox(
            QStringLiteral("Retry AMD/ATI OpenCL initialization on next restart of Lumora"),
            &dialog);
        retry->setChecked(readLastOpenCLInitSuccess());
        layout->addWidget(retry);
    }
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->setCenterButtons(true);
    buttons->addButton(BaseOptionsDialog::tr("Close"), QDialogButtonBox::AcceptRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() == QDialog::Accepted && retry != nullptr)
        writeLastOpenCLInitSuccess(retry->isChecked());
}

}  // namespace lumora
