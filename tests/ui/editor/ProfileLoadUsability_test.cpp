// Load Profile in the configuration window refuses a profile whose values
// the filter cannot use, with the format error message naming the refused
// value, and keeps the
// profile it had; the profile the window builds itself loads back.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/PXTask.h"
#include "engine/NoiseProfile.h"
#include "engine/ProfileUsability.h"
#include "profiles/MemFile.h"
#include "profiles/ProfileFile.h"
#include "profiles/StandardAllocator.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/editor/support/ProfilePageFixture.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/ProfilePage.h"
#include "ui/viewer/ProfilePageView.h"

namespace lumora {
namespace {

using PS = PlaneStatistics;
using testing::kFlatLeft;
using testing::kFlatTop;

class ProfileLoadUsabilityTest : public testing::ProfilePageFixture {
protected:
    ProfileLoadUsabilityTest() : ProfilePageFixture("ProfileLoadUsability") {}

    // The window builds a profile from the frame's flat region.
    NoiseProfile builtByTheWindow() {
        view().setSelection(QRect(kFlatLeft + 20, kFlatTop + 20, 160, 160), false);
        page->autoBuildProfile();
        EXPECT_TRUE(waitForProfileWork());
        return *task.profile;
    }

    QString write(const NoiseProfile& profile, const char* name) {
        const QString path = environment_.root() + "/" + name + ".dnp";
        EXPECT_EQ(profile.saveToFile(QFile::encodeName(path).constData(), true), 0);
        return path;
    }

    // Load Profile as the menu and the toolbar run it, the dialog answering path.
    void loadProfile(const QString& path) {
        chosenFiles = {path};
        page->loadProfile();
    }

    // Everything the window says in words: its title, and each widget's
    // text, tool tip and status tip.
    QStringList everyText() const {
        QApplication::processEvents();
        QStringList texts{form->windowTitle()};
        for (const QWidget* w : form->findChildren<QWidget*>()) {
            const QString name = w->objectName() + ": ";
            if (const auto* label = qobject_cast<const QLabel*>(w)) texts << name + label->text();
            if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
                texts << name + button->text();
            }
            if (const auto* edit = qobject_cast<const QLineEdit*>(w)) texts << name + edit->text();
            texts << name + w->toolTip() << name + w->statusTip() << name + w->windowTitle();
        }
        return texts;
    }
};

// A refused load, then one that succeeds: the window shows what it shows
// after the good load alone, with no word of the refused file or value; a
// later failure that refuses no value names none either.
TEST_F(ProfileLoadUsabilityTest, ALoadAfterARefusedOneShowsNoTraceOfIt) {
    open();
    const NoiseProfile built = builtByTheWindow();
    const QString good = write(built, "built");
    loadProfile(good);
    ASSERT_TRUE(messages.empty());
    const QStringList afterGood = everyText();
    form->grab().save(testing::artefactPath("load-after-refused-before.png"));
    NoiseProfile damaged = built;
    damaged.levelTables.tables[1][3].level = 3e38f;
    const QString refused = write(damaged, "refusedlevel");
    const std::string refusal = noiseProfileFault(damaged);
    ASSERT_FALSE(refusal.empty());
    // A file cut short: refused as damaged, with no value to name.
    QFile whole(good);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    const QString cut = environment_.root() + "/cut.dnp";
    QFile out(cut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes.left(bytes.size() / 2));
    out.close();
    for (const bool thenCut : {false, true}) {
        SCOPED_TRACE(thenCut ? "then a file cut short" : "then the good file");
        messages.clear();
        loadProfile(refused);
        ASSERT_EQ(messages.size(), 1u);
        ASSERT_TRUE(messages[0].text.contains(QString::fromStdString(refusal)));
        messages.clear();
        loadProfile(thenCut ? cut : good);
        if (thenCut) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_FALSE(messages[0].text.contains("refused")) << messages[0].text.toStdString();
            EXPECT_FALSE(messages[0].text.contains(QString::fromStdString(refusal)));
            loadProfile(good);
        }
        EXPECT_EQ(everyText(), afterGood);
        for (const QString& text : everyText()) {
            EXPECT_FALSE(text.contains("refusedlevel")) << text.toStdString();
            EXPECT_FALSE(text.contains(QString::fromStdString(refusal))) << text.toStdString();
        }
    }
    form->grab().save(testing::artefactPath("load-after-refused-after.png"));
}

TEST_F(ProfileLoadUsabilityTest, UnusableProfilesAreRefusedAndTheProfileStays) {
    open();
    const NoiseProfile built = builtByTheWindow();
    ASSERT_EQ(built.analysis.built, 1);
    EXPECT_EQ(noiseProfileFault(built), "");

    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    using Damage = std::function<void(NoiseProfile&)>;
    struct Case {
        const char* name;
        Damage damage;
    };
    const Case cases[] = {
        {"nan", [&](NoiseProfile& p) { p.analysis.planeStats[0][55] = nan; }},
        {"peak0", [](NoiseProfile& p) { p.analysis.planeStats[3][PS::bandPeakWord(0)] = 0.0f; }},
        {"peakneg", [](NoiseProfile& p) { p.analysis.planeStats[4][PS::bandPeakWord(1)] = -1.0f; }},
        {"peaktiny",
         [](NoiseProfile& p) { p.analysis.planeStats[5][PS::bandPeakWord(2)] = 1e-38f; }},
        {"peakhuge",
         [](NoiseProfile& p) { p.analysis.planeStats[1][PS::bandPeakWord(3)] = 3e38f; }},
        {"leveltiny", [](NoiseProfile& p) { p.levelTables.tables[0][4].level = 1e-38f; }},
        {"levelhuge", [](NoiseProfile& p) { p.levelTables.tables[2][7].level = 3e38f; }},
    };
    // Another profile is current, so that a refused load can be seen to keep it.
    const QString good = write(built, "built");
    loadProfile(good);
    ASSERT_TRUE(messages.empty()) << messages[0].text.toStdString();
    ASSERT_EQ(task.profileName(), good);
    const uint32_t checksum = task.profile->checksum;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoiseProfile damaged = built;
        c.damage(damaged);
        const QString path = write(damaged, c.name);
        messages.clear();
        loadProfile(path);
        ASSERT_EQ(messages.size(), 1u);
        // The file, the reader's sentence, and the refused value as the tool
        // names it.
        EXPECT_EQ(messages[0].text.toStdString(),
                  "Lumora tried to load device noise profile from file:\n " + path.toStdString() +
                      ".\n\nFile reading error or format error.\n\nThe value refused: " +
                      noiseProfileFault(damaged) + ".");
        EXPECT_EQ(task.profileName(), good);
        EXPECT_EQ(task.profile->checksum, checksum);
        EXPECT_EQ(std::memcmp(&task.profile->analysis, &built.analysis, sizeof built.analysis), 0);
        if (&c == cases) testing::saveMessageBoxShot(messages[0], "load-unusable-profile.png");
    }

    // Bytes flipped inside the stored statistics of a file with a plain body.
    MemFile file(&standardAllocator);
    writeNoiseProfileWithKey(built, &file, true, 0);
    std::vector<uint8_t> bytes(file.data(), file.data() + file.size());
    const size_t statistics = sizeof(ProfileFileHeader) + std::strlen(built.deviceName) + 1 +
                              std::strlen(built.deviceModeText) + 1 + 1;
    for (const int word : {PS::bandPeakWord(0), PS::residualPeakWord(2, 1)}) {
        std::vector<uint8_t> flipped = bytes;
        flipped[statistics + 3 * sizeof(PlaneStatistics) + 4 * size_t(word) + 3] ^= 0x80;
        const QString path = environment_.root() + "/flipped.dnp";
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(reinterpret_cast<const char*>(flipped.data()), qint64(flipped.size()));
        out.close();
        messages.clear();
        loadProfile(path);
        ASSERT_EQ(messages.size(), 1u) << word;
        EXPECT_TRUE(messages[0].text.contains("File reading error or format error."));
        EXPECT_EQ(task.profile->checksum, checksum);
    }
}

}  // namespace
}  // namespace lumora
