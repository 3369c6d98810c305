#include "ui/viewer/MessageBoxFitter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>

#include "ui/viewer/MessageBoxText.h"

namespace lumora {
namespace {

// A box whose text is rich (said so, or left to the box to tell) keeps its
// own label, so its markup is drawn and never shown as tags; a plain text,
// markup-like or not, is shown whole by the fitted text, as it is.
TEST(MessageBoxFitterTest, OnlyAPlainTextIsFittedAndARichTextKeepsItsMarkup) {
    const QString markup = "<b>Lumora</b> cannot read /profiles/cam.dnp";
    const QString plain = "Lumora cannot read /profiles/cam.dnp";
    struct Row {
        Qt::TextFormat format;
        QString text;
        bool fitted;
    };
    const Row rows[] = {
        {Qt::PlainText, markup, true}, {Qt::PlainText, plain, true},  {Qt::AutoText, plain, true},
        {Qt::AutoText, markup, false}, {Qt::RichText, markup, false}, {Qt::RichText, plain, false},
    };
    for (const Row& row : rows) {
        const std::string where =
            "format " + std::to_string(int(row.format)) + ", text " + row.text.toStdString();
        QMessageBox box(QMessageBox::Information, "Lumora", row.text);
        box.setTextFormat(row.format);
        box.show();
        QApplication::processEvents();
        fitMessageBoxText(box);
        QApplication::processEvents();
        auto* label = box.findChild<QLabel*>("qt_msgbox_label");
        auto* fitted = box.findChild<MessageBoxText*>();
        ASSERT_NE(label, nullptr) << where;
        if (row.fitted) {
            ASSERT_NE(fitted, nullptr) << where;
            EXPECT_TRUE(fitted->isVisible()) << where;
            EXPECT_EQ(fitted->text(), row.text) << where;
            EXPECT_FALSE(label->isVisible()) << where;
        } else {
            EXPECT_EQ(fitted, nullptr) << where;
            EXPECT_TRUE(label->isVisible()) << where;
            EXPECT_EQ(label->text(), row.text) << where;
        }
    }
}

}  // namespace
}  // namespace lumora
