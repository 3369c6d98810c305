#include "ui/viewer/ShownFileName.h"

#include <gtest/gtest.h>

#include <QString>

namespace lumora {
namespace {

// Every name shape in every folder shape, its own extension in every case
// and another one: only the own extension goes, wherever the other dots are.
TEST(ShownFileName, LeavesOutOnlyTheFilesOwnExtension) {
    const QString names[] = {"strong",
                             "strong.iso800",
                             "cam.iso800.v2",
                             "my preset",
                             QString::fromUtf8("Grüße.ü"),
                             ".hidden",
                             "a"};
    const QString folders[] = {"", "/data/", "/data.lfp/v1.2/", "relative.dnp/"};
    for (const QString& folder : folders) {
        for (const QString& name : names) {
            SCOPED_TRACE((folder + name).toStdString());
            for (const QString own : {"lfp", "LFP", "Lfp"}) {
                const QString path = folder + name + '.' + own;
                EXPECT_EQ(shownFileName(path, "lfp"), name);
                EXPECT_EQ(pathWithoutOwnExtension(path, "lfp"), folder + name);
            }
            const QString other = folder + name + ".dnp";
            EXPECT_EQ(shownFileName(other, "lfp"), name + ".dnp");
            EXPECT_EQ(pathWithoutOwnExtension(other, "lfp"), other);
            EXPECT_EQ(shownFileName(folder + name, "lfp"), name);
            EXPECT_EQ(shownFileName(folder + name + ".lfp", ""), name + ".lfp");
        }
        // A name that is only the extension keeps it: it has nothing else.
        EXPECT_EQ(shownFileName(folder + ".lfp", "lfp"), ".lfp");
        EXPECT_EQ(pathWithoutOwnExtension(folder + ".lfp", "lfp"), folder + ".lfp");
    }
    EXPECT_EQ(shownFileName("xlfp", "lfp"), "xlfp");
}

}  // namespace
}  // namespace lumora
