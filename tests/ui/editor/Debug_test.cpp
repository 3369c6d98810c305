#include <gtest/gtest.h>
#include <QKeyEvent>
#include <QCoreApplication>
#include "app/PXTask.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
TEST(Dbg, Esc) {
    lumora::testing::EditorEnvironment e("dbg");
    lumora::PXTask task;
    lumora::testing::giveTaskFrame(task, 320, 240);
    lumora::testing::markProfileBuilt(task);
    lumora::FiltrationTaskEditorForm form(nullptr, &task);
    form.show();
    printf("cancel enabled %d\n", form.cancelButton->isEnabled());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    bool r = QCoreApplication::sendEvent(&form, &press);
    printf("r %d accepted %d visible %d\n", r, press.isAccepted(), form.isVisible());
    bool c = form.close(); printf("close %d visible %d\n", c, form.isVisible());
}
