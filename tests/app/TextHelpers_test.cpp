/*
 * Pins the text helpers to exact results for file names, folders and string conversion; apart from
 * the current and temporary folders, every input and expected text is a literal.
 */
#include "app/TextHelpers.h"

#include <gtest/gtest.h>

#include <QDir>

namespace lumora {
namespace {

TEST(TextHelpers, FileSuffixesCompareIgnoringCase) {
    EXPECT_EQ(withFileSuffix("night.LFP", "lfp"), "night.LFP");
    EXPECT_EQ(withFileSuffix("night", "lfp"), "night.lfp");
    EXPECT_EQ(withFileSuffix("night.dnp", "lfp"), "night.dnp.lfp");
    EXPECT_EQ(removeFileSuffix("a.b.LfP", "lfp"), "a.b");
    EXPECT_EQ(removeFileSuffix("a.b.dnp", "lfp"), "a.b.dnp");
    // A name that is only the suffix, with no dot before it, has nothing to remove.
    EXPECT_EQ(removeFileSuffix("lfp", "lfp"), "lfp");
    EXPECT_EQ(absolutePathWithoutSuffix("/x/y.dnp", "DNP"), "/x/y");
    EXPECT_EQ(absolutePathWithoutSuffix("y.dnp", "dnp"), QDir::currentPath() + "/y");
}

TEST(TextHelpers, TrailingSlashAndFolderCheck) {
    EXPECT_EQ(removeTrailingSlash("C:/Presets/"), "C:/Presets");
    EXPECT_EQ(removeTrailingSlash("C:/Presets"), "C:/Presets");
    EXPECT_EQ(removeTrailingSlash(""), "");
    EXPECT_EQ(existingDirOrEmpty("/no/such/folder", true), "");
    EXPECT_EQ(existingDirOrEmpty("/no/such/folder", false), "/no/such/folder");
    EXPECT_EQ(existingDirOrEmpty(QDir::tempPath(), true), QDir::tempPath());
}

TEST(TextHelpers, StandardStringsHoldLocalEightBitText) {
    // The literal is split because a hex escape takes in every hex digit after it: with the "e"
    // joined on, \x9Fe would be one escape too large for a char.
    const std::string bytes =
        "Gr\xC3\xBC\xC3\x9F"
        "e";  // UTF-8 here
    const QString text = toQString(bytes);
    EXPECT_EQ(text, QString::fromUtf8("Grüße"));
    QString assigned;
    assignFromStdString(assigned, bytes);
    EXPECT_EQ(assigned, text);
    EXPECT_EQ(toStdString(text), bytes);
    EXPECT_EQ(toNativeStdString("/a/b"), "/a/b");
}

}  // namespace
}  // namespace lumora
