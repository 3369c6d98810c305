// A value label's inline editor inside the editor window keeps Return,
// Enter and Escape for itself; the window's Apply and Cancel do not fire.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QTest>
#include <memory>

#include "app/PXTask.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/viewer/EditableLabel.h"

namespace lumora {
namespace {

void clickToEdit(EditableLabel& label) {
    const QPoint at(5, 5);
    QMouseEvent release(QEvent::MouseButtonRelease, at, label.mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&label, &release);
}

TEST(EditableLabelInWindow, ReturnAndEscapeFinishTheEditNotTheWindow) {
    testing::EditorEnvironment environment("EditableLabelInWindow");
    PXTask task;
    testing::giveTaskFrame(task, 320, 240);
    testing::markProfileBuilt(task);
    auto form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
    auto* label = new EditableLabel(form->bottomWidget);
    label->setRange(-100, 100, 5, QLatin1Char('%'));
    label->setEditorMargins(4, 0);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setText("+10%");
    label->setGeometry(20, 4, 60, 24);
    int edits = 0;
    QObject::connect(label, &EditableLabel::valueEdited, [&edits] { ++edits; });
    int cancels = 0;
    QObject::connect(form->mainMenu->cancelAction, &QAction::triggered, [&cancels] { ++cancels; });

    bool openAfterReturn = false;
    bool openAfterRefusal = false;
    bool openAfterEscape = false;
    testing::runModalWithScript(*form, [&](FiltrationTaskEditorForm& f) {
        label->show();
        clickToEdit(*label);
        QTest::keyClicks(label->editor(), "13");
        const QPixmap shot = f.grab();
        EXPECT_TRUE(shot.save(testing::artefactPath("label-editor-open.png")));
        QTest::keyClick(label->editor(), Qt::Key_Return);
        QApplication::processEvents();
        openAfterReturn = f.isVisible() && task.applied == 0;
        EXPECT_EQ(label->text(), "+15%");

        clickToEdit(*label);
        QTest::keyClicks(label->editor(), "-");
        // "-" is no value: refused whole, the label keeps its value, and
        // the window does not take the key either.
        QTest::keyClick(label->editor(), Qt::Key_Enter);
        QApplication::processEvents();
        openAfterRefusal = f.isVisible() && task.applied == 0;
        EXPECT_FALSE(label->isEditing());
        EXPECT_EQ(label->text(), "+15%");

        clickToEdit(*label);
        QTest::keyClicks(label->editor(), "-");
        QTest::keyClick(label->editor(), Qt::Key_Escape);
        QApplication::processEvents();
        openAfterEscape = f.isVisible();
        EXPECT_FALSE(label->isEditing());
        f.close();
    });
    EXPECT_TRUE(openAfterReturn);
    EXPECT_TRUE(openAfterRefusal);
    EXPECT_TRUE(openAfterEscape);
    EXPECT_EQ(cancels, 0);
    EXPECT_EQ(task.applied, 0);
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(label->text(), "+15%");
}

}  // namespace
}  // namespace lumora
