// The profile's fixed text fields in the window (the device name, 50 bytes,
// and the mode text, 500 bytes) on both profile panels: whatever comes in by
// typing, paste by key or menu, drop or input method, the window shows after
// a save, after Apply and after the profile is opened again exactly what the
// file or the block holds, and what did not fit is never left out without
// the hint saying so. An edit that was cut is one step of the field's undo
// history, as the platform's own fields keep it, and the hint stays whole on
// the screen.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/PXTask.h"
#include "engine/NoiseProfile.h"
#include "engine/image/Image.h"
#include "profiles/ProfileBuilding.h"
#include "profiles/ProfileFile.h"
#include "profiles/SettingsValidation.h"
#include "tests/app/task/TaskTestSupport.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/editor/support/FramedDisplay.h"
#include "tests/ui/editor/support/ProfilePageFixture.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/editor/ProfilePage.h"
#include "ui/editor/ProfilePageAdvancedSidePanel.h"
#include "ui/editor/ProfilePageSimpleSidePanel.h"
#include "ui/viewer/TextFieldLimit.h"

namespace lumora {
namespace {

// The profile's area of the plug-in's block, as Apply writes it.
constexpr int64_t kBlockProfileBytes = 10000;

enum class Field { name, mode };
enum class Way { typing, pasteKey, pasteMenu, drop, inputMethod, middleClick };
const Way kWays[] = {Way::typing, Way::pasteKey, Way::pasteMenu, Way::drop, Way::inputMethod};

const char* wayName(Way way) {
    switch (way) {
        case Way::typing:
            return "typing";
        case Way::pasteKey:
            return "paste by Ctrl+V";
        case Way::pasteMenu:
            return "paste from the context menu";
        case Way::drop:
            return "drop";
        case Way::inputMethod:
            return "input method";
        case Way::middleClick:
            return "middle click";
    }
    return "";
}

int fieldBytes(Field field) {
    return field == Field::name ? NoiseProfile::kDeviceNameSize - 1
                                : NoiseProfile::kDeviceModeTextSize - 1;
}

// What the field holds before (ASCII, baseBytes long) and what comes in at
// its end.
struct TextCase {
    std::string what;
    int baseBytes;
    QString added;
};

QString repeated(const QString& letter, int times) {
    QString text;
    for (int i = 0; i < times; ++i) text += letter;
    return text;
}

// Twenty lines of 519 bytes in all, as a pasted list of a camera's modes.
QString manyLines() {
    QString text;  // 20 lines of 25 characters and 19 line breaks
    for (int i = 1; i <= 20; ++i) {
        text += QStringLiteral("line %1: ").arg(i, 2) + QString(16, QLatin1Char('m'));
        if (i < 20) text += QLatin1Char('\n');
    }
    return text;
}

std::vector<TextCase> textCases(Field field) {
    const int limit = fieldBytes(field);
    const QString u2 = QString::fromUtf8("\xC3\x9C");          // Ü
    const QString u3 = QString::fromUtf8("\xE2\x82\xAC");      // €
    const QString u4 = QString::fromUtf8("\xF0\x9D\x84\x9E");  // a musical clef
    return {
        {"ASCII up to the limit", limit - 3, "abc"},
        {"ASCII one past the limit", limit - 3, "abcd"},
        {"2-byte letters across the limit", limit - 3, repeated(u2, 2)},
        {"3-byte letters across the limit", limit - 4, repeated(u3, 2)},
        {"4-byte letters across the limit", limit - 6, repeated(u4, 2)},
        {"2-byte letters as many characters as the limit", 0, repeated(u2, limit)},
        {"many lines", 0, manyLines()},
    };
}

// The longest start of text that the field keeps, one code point at a time.
QString expectedKept(const QString& text, int limit) {
    QString kept;
    for (int i = 0; i < text.size();) {
        const int width = text[i].isHighSurrogate() ? 2 : 1;
        const QString next = kept + text.mid(i, width);
        if (next.toUtf8().size() > limit) break;
        kept = next;
        i += width;
    }
    return kept;
}

class TextFieldLimitsInWindow : public testing::ProfilePageFixture {
protected:
    TextFieldLimitsInWindow() : ProfilePageFixture("TextFieldLimits") {}

    void SetUp() override {
        open(320, 240);
        // A profile built from a noisy flat area, as the files and the block
        // hold it.
        Image area;
        testing::fillNoisyFrame(area, 160, 160, 110.0f, 5.0f, 3);
        ASSERT_TRUE(buildNoiseProfile(*task.engine, area, true));
        task.setProfile(NoiseProfile(*task.profile), QStringLiteral("Cam.dnp"));
        form->updateControlsState();
        QApplication::processEvents();
        folder = environment_.root() + "/saves";
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    void useAdvancedPanel() {
        form->mainMenu->advancedModeAction->trigger();
        QApplication::processEvents();
        ASSERT_TRUE(page->advancedProfilePanel->isVisible());
    }

    ProfilePageSimpleSidePanel* shownPanel() const {
        return page->advancedProfilePanel != nullptr && page->advancedProfilePanel->isVisible()
                   ? page->advancedProfilePanel
                   : page->simplePanel;
    }

    static QWidget* editor(ProfilePageSimpleSidePanel* panel, Field field) {
        if (field == Field::name) return panel->deviceNameEdit;
        return panel->deviceModeEdit;
    }

    static QString shownText(ProfilePageSimpleSidePanel* panel, Field field) {
        if (field == Field::name) return panel->deviceNameEdit->text();
        return panel->deviceModeEdit->toPlainText();
    }

    static QString storedText(const NoiseProfile& profile, Field field) {
        return QString::fromUtf8(field == Field::name ? profile.deviceName
                                                      : profile.deviceModeText);
    }

    // The profile holds `base` in the field and nothing in the other one;
    // the field has the focus with the cursor at its end.
    void startFrom(Field field, const QString& base) {
        task.setDeviceName(field == Field::name ? base : QString());
        task.setDeviceMode(field == Field::mode ? base : QString());
        QApplication::processEvents();
        ProfilePageSimpleSidePanel* panel = shownPanel();
        ASSERT_EQ(shownText(panel, field).toStdString(), base.toStdString());
        editor(panel, field)->setFocus();
        if (field == Field::name) {
            panel->deviceNameEdit->end(false);
        } else {
            panel->deviceModeEdit->moveCursor(QTextCursor::End);
        }
    }

    // One key press and release per character, as a keyboard sends them.
    static void type(QWidget* target, const QString& text) {
        for (int i = 0; i < text.size();) {
            const int width = text[i].isHighSurrogate() ? 2 : 1;
            const QString letter = text.mid(i, width);
            const bool enter = letter == QLatin1String("\n");
            const int key = enter ? int(Qt::Key_Return) : 0;
            const QString sent = enter ? QStringLiteral("\r") : letter;
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, sent);
            QApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, sent);
            QApplication::sendEvent(target, &release);
            i += width;
        }
    }

    // The context menu as the right mouse button opens it, and its Paste.
    static void pasteFromMenu(QWidget* target, Field field) {
        QWidget* receiver =
            field == Field::name ? target : static_cast<QPlainTextEdit*>(target)->viewport();
        const QPoint at(4, 4);
        QContextMenuEvent opened(QContextMenuEvent::Mouse, at, receiver->mapToGlobal(at));
        QApplication::sendEvent(receiver, &opened);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QAction* paste = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->text().startsWith(QLatin1String("&Paste"))) paste = action;
        }
        ASSERT_NE(paste, nullptr);
        ASSERT_TRUE(paste->isEnabled());
        paste->trigger();
        menu->close();
    }

    // Drag enter, move and drop of the text at the field's cursor; a move
    // (Shift held) when asked, as from another field. The action the drop
    // was accepted with.
    static Qt::DropAction drop(QWidget* target, Field field, const QString& text,
                               bool move = false) {
        QMimeData mime;
        mime.setText(text);
        QWidget* receiver = target;
        QPoint at = target->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        if (field == Field::mode) {
            auto* edit = static_cast<QPlainTextEdit*>(target);
            receiver = edit->viewport();
            at = edit->cursorRect().center();
        }
        const Qt::DropActions actions = move ? Qt::CopyAction | Qt::MoveAction : Qt::CopyAction;
        const Qt::KeyboardModifiers keys = move ? Qt::ShiftModifier : Qt::NoModifier;
        QDragEnterEvent enter(at, actions, &mime, Qt::LeftButton, keys);
        QApplication::sendEvent(receiver, &enter);
        QDragMoveEvent moved(at, actions, &mime, Qt::LeftButton, keys);
        QApplication::sendEvent(receiver, &moved);
        QDropEvent dropped(at, actions, &mime, Qt::LeftButton, keys);
        QApplication::sendEvent(receiver, &dropped);
        return dropped.isAccepted() ? dropped.dropAction() : Qt::IgnoreAction;
    }

    // The selection's text put in by the middle button at the field's cursor.
    static void middleClick(QWidget* target, Field field) {
        QWidget* receiver = target;
        QPoint at = target->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        if (field == Field::mode) {
            auto* edit = static_cast<QPlainTextEdit*>(target);
            receiver = edit->viewport();
            at = edit->cursorRect().center();
        }
        QTest::mouseClick(receiver, Qt::MiddleButton, Qt::NoModifier, at);
    }

    // The drop's accepted action for a drop, CopyAction for the other ways.
    Qt::DropAction enter(Field field, Way way, const QString& text, bool dropAsMove = false) {
        return enterInto(editor(shownPanel(), field), field, way, text, dropAsMove);
    }

    static Qt::DropAction enterInto(QWidget* target, Field field, Way way, const QString& text,
                                    bool dropAsMove) {
        Qt::DropAction accepted = Qt::CopyAction;
        switch (way) {
            case Way::typing:
                type(target, text);
                break;
            case Way::pasteKey:
                QApplication::clipboard()->setText(text);
                QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
                break;
            case Way::pasteMenu:
                QApplication::clipboard()->setText(text);
                pasteFromMenu(target, field);
                break;
            case Way::drop:
                accepted = drop(target, field, text, dropAsMove);
                break;
            case Way::inputMethod: {
                QInputMethodEvent commit;
                commit.setCommitString(text);
                QApplication::sendEvent(target, &commit);
                break;
            }
            case Way::middleClick:
                QApplication::clipboard()->setText(text, QClipboard::Selection);
                middleClick(target, field);
                break;
        }
        QApplication::processEvents();
        return accepted;
    }

    TextFieldLimit* limitOf(Field field) const {
        return editor(shownPanel(), field)->findChild<TextFieldLimit*>();
    }

    bool hintShown(Field field) const {
        const TextFieldLimit* limit = limitOf(field);
        return limit != nullptr && limit->hint() != nullptr && limit->hint()->isVisible();
    }

    void hideHint(Field field) {
        if (TextFieldLimit* limit = limitOf(field); limit != nullptr && limit->hint() != nullptr) {
            limit->hint()->hide();
        }
    }

    // Both panels show `shown`.
    void expectBothPanelsShow(Field field, const QString& shown, const std::string& where) {
        EXPECT_EQ(shownText(page->simplePanel, field).toStdString(), shown.toStdString()) << where;
        EXPECT_EQ(shownText(page->advancedProfilePanel, field).toStdString(), shown.toStdString())
            << where;
    }

    // Enters the case's text the given way, then saves, applies and opens the
    // profile again, checking what is shown against what is stored.
    void runRow(Field field, Way way, const TextCase& c) {
        const std::string where = std::string(field == Field::name ? "name" : "mode text") + ", " +
                                  c.what + ", " + wayName(way);
        SCOPED_TRACE(where);
        const QString base(c.baseBytes, QLatin1Char('x'));
        startFrom(field, base);
        enter(field, way, c.added);
        const QString wanted = expectedKept(base + c.added, fieldBytes(field));
        const QString shown = shownText(shownPanel(), field);
        EXPECT_EQ(shown.toStdString(), wanted.toStdString());
        EXPECT_EQ(hintShown(field), wanted != base + c.added) << "a cut without a word";
        hideHint(field);

        // Save.
        const QString path = folder + "/fields.dnp";
        QFile::remove(path);
        clickFileButton(FileButton::saveProfile, path);
        NoiseProfile saved;
        bool rebuild = false;
        ASSERT_EQ(
            loadNoiseProfileFile(saved, QFile::encodeName(path).constData(), &rebuild, nullptr), 0);
        EXPECT_EQ(storedText(saved, field).toStdString(), shown.toStdString());
        expectBothPanelsShow(field, shown, "after the save");

        // Apply, and the block as the configuration component writes it.
        QTest::mouseClick(form->applyButton, Qt::LeftButton);
        EXPECT_EQ(task.applied, 1);
        std::vector<uint8_t> block(kBlockProfileBytes);
        ASSERT_EQ(task.profile->saveToBuffer(block.data(), kBlockProfileBytes, nullptr, false), 0);
        NoiseProfile applied;
        EXPECT_EQ(loadStoredProfile(block.data(), kBlockProfileBytes, applied), "");
        EXPECT_EQ(storedText(applied, field).toStdString(), shown.toStdString());
        expectBothPanelsShow(field, shown, "after Apply");
        task.applied = 0;
        form->show();
        QApplication::processEvents();

        // Opened again.
        task.setDeviceName(QString());
        task.setDeviceMode(QString());
        ASSERT_EQ(task.loadProfile(path, 0, 0), 0);
        QApplication::processEvents();
        expectBothPanelsShow(field, shown, "opened again");
        EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
        messages.clear();
    }

    void runTable(Field field) {
        for (const TextCase& c : textCases(field)) {
            for (Way way : kWays) {
                // A line edit takes no line breaks from the keyboard.
                if (field == Field::name && way == Way::typing && c.added.contains('\n')) continue;
                runRow(field, way, c);
            }
        }
    }

    QString folder;
};

TEST_F(TextFieldLimitsInWindow, DeviceNameOnTheStandardPanel) {
    runTable(Field::name);
}

TEST_F(TextFieldLimitsInWindow, ModeTextOnTheStandardPanel) {
    runTable(Field::mode);
}

TEST_F(TextFieldLimitsInWindow, DeviceNameOnTheAdvancedPanel) {
    useAdvancedPanel();
    runTable(Field::name);
}

TEST_F(TextFieldLimitsInWindow, ModeTextOnTheAdvancedPanel) {
    useAdvancedPanel();
    runTable(Field::mode);
}

// The hint as the user sees it below the mode text after a long paste: a
// screenshot of the panel with the hint drawn where it shows.
TEST_F(TextFieldLimitsInWindow, HintScreenshot) {
    startFrom(Field::mode, QString());
    enter(Field::mode, Way::pasteKey, manyLines());
    ASSERT_EQ(shownText(shownPanel(), Field::mode).toUtf8().size(), 500);
    ASSERT_TRUE(hintShown(Field::mode));
    QLabel* hint = limitOf(Field::mode)->hint();
    EXPECT_EQ(hint->text(), TextFieldLimit::hintText(500));
    EXPECT_TRUE(hint->text().contains("500 bytes fit here"));
    QWidget* panel = shownPanel();
    const QPoint hintAt = panel->mapFromGlobal(hint->mapToGlobal(QPoint(0, 0)));
    QImage shot(
        panel->size().expandedTo(QSize(hintAt.x() + hint->width(), hintAt.y() + hint->height())),
        QImage::Format_ARGB32);
    shot.fill(Qt::white);
    QPainter painter(&shot);
    painter.drawPixmap(0, 0, panel->grab());
    painter.drawPixmap(hintAt, hint->grab());
    painter.end();
    EXPECT_TRUE(shot.save(testing::artefactPath("text-field-limit-hint.png")));
}

}  // namespace
}  // namespace lumora

namespace lumora {
namespace {

// What the process writes to its standard error while it lives.
class StderrCapture {
public:
    StderrCapture() : file_(std::tmpfile()) {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        restore();
        std::fclose(file_);
    }
    std::string text() {
        restore();
        std::rewind(file_);
        std::string written;
        char buffer[512];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) {
            written.append(buffer, n);
        }
        return written;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    FILE* file_;
    int saved_ = -1;
};

// Each key is an edit of its own: a letter that fits after one that did not
// still goes in.
QString typedKept(const QString& text, int limit) {
    QString kept;
    for (int i = 0; i < text.size();) {
        const int width = text[i].isHighSurrogate() ? 2 : 1;
        const QString next = kept + text.mid(i, width);
        if (next.toUtf8().size() <= limit) kept = next;
        i += width;
    }
    return kept;
}

// What was printed, without the offscreen platform's notes on what it
// cannot do (it has no window manager to raise a window).
std::string withoutPlatformNotes(const std::string& printed) {
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) return printed;
    std::string kept;
    size_t start = 0;
    while (start < printed.size()) {
        size_t end = printed.find('\n', start);
        end = end == std::string::npos ? printed.size() : end + 1;
        const std::string line = printed.substr(start, end - start);
        if (line.rfind("This plugin does not support ", 0) != 0) kept += line;
        start = end;
    }
    return kept;
}

// Undo and redo in the limited fields, and the hint's place, on the real
// window (run on a display of its own with a window manager) and offscreen.
TEST(TextFieldEditsInWindowOnAFramedDisplay, RunsAtScale1) {
    if (testing::onFramedDisplay()) GTEST_SKIP() << "this is the run on the display";
    testing::FramedDisplay display(QSize(1280, 800));
    if (display.missingPrograms()) GTEST_SKIP() << display.why().toStdString();
    ASSERT_FALSE(display.name().isEmpty()) << display.why().toStdString();
    EXPECT_EQ(display.runSelf("TextFieldEditsInWindow.*", {QStringLiteral("QT_SCALE_FACTOR=1")}),
              0);
}

// One row of the undo table: an edit that fits or is cut, over the field's
// text (typed short, or up to the field's limit) selected or at its end,
// then Ctrl+Z (or another of the platform's undo keys), and for a redo row
// one of the platform's redo keys and undo once more.
struct UndoRow {
    Field field;
    Way way;
    bool cut;
    bool selected;
    QKeySequence undoKey;
    QKeySequence redoKey;  // empty: undo only
    bool full = false;     // the field's text at its limit
    std::string describe() const {
        return std::string(field == Field::name ? "name line" : "mode box") +
               (full ? " full" : "") + ", " + wayName(way) + (cut ? ", cut" : ", fits") +
               (selected ? ", over a selection" : ", at the end") + ", undo " +
               undoKey.toString().toStdString() +
               (redoKey.isEmpty() ? "" : ", redo " + redoKey.toString().toStdString());
    }
};

std::vector<UndoRow> undoRows(Field field) {
    const QList<QKeySequence> undoKeys = QKeySequence::keyBindings(QKeySequence::Undo);
    const QList<QKeySequence> redoKeys = QKeySequence::keyBindings(QKeySequence::Redo);
    std::vector<Way> ways(std::begin(kWays), std::end(kWays));
    // The X selection's paste, where the platform has one.
    if (QApplication::clipboard()->supportsSelection()) ways.push_back(Way::middleClick);
    std::vector<UndoRow> rows;
    for (Way way : ways) {
        for (bool cut : {false, true}) {
            for (bool selected : {true, false}) {
                for (const QKeySequence& undo : undoKeys) {
                    rows.push_back({field, way, cut, selected, undo, {}});
                }
                for (const QKeySequence& redo : redoKeys) {
                    rows.push_back({field, way, cut, selected, undoKeys.front(), redo});
                }
            }
        }
        // A full field: what replaces its selection has the selection's room.
        if (way != Way::drop && way != Way::middleClick) {
            rows.push_back({field, way, false, true, undoKeys.front(), redoKeys.front(), true});
        }
    }
    return rows;
}

class TextFieldEditsInWindow : public TextFieldLimitsInWindow {
protected:
    void SetUp() override {
        TextFieldLimitsInWindow::SetUp();
        if (testing::onFramedDisplay()) {
            ASSERT_TRUE(testing::waitForSettledPlace(*form));
        }
    }

    static QString typedBase(Field field, bool full) {
        const QString base =
            field == Field::name ? QStringLiteral("MY CAMERA") : QStringLiteral("OLD MODE TEXT");
        return full ? expectedKept(repeated(base + ' ', fieldBytes(field)), fieldBytes(field))
                    : base;
    }

    static QString incoming(Field field, bool cut) {
        const QString euro = QString::fromUtf8("\xE2\x82\xAC");
        if (!cut) return QStringLiteral("NEW ") + euro;
        // Four bytes a pair: the limit falls between, or inside, a pair.
        return repeated(QStringLiteral("m") + euro, fieldBytes(field) / 4 + 5);
    }

    static QString textOf(QWidget* editor, Field field) {
        return field == Field::name ? static_cast<QLineEdit*>(editor)->text()
                                    : static_cast<QPlainTextEdit*>(editor)->toPlainText();
    }

    static void press(QWidget* target, const QKeySequence& keys) {
        QTest::keySequence(target, keys);
        QApplication::processEvents();
    }

    // The field holds the typed base text, all of it selected or the cursor
    // at its end, with its typing in the undo history; the same in an editor
    // of the platform's own without a limit, the twin.
    void typeBase(Field field, QWidget* twin, bool selected, bool full) {
        startFrom(field, QString());
        QWidget* target = editor(shownPanel(), field);
        for (QWidget* w : {target, twin}) {
            type(w, typedBase(field, full));
            if (selected) press(w, QKeySequence::SelectAll);
        }
        ASSERT_EQ(textOf(target, field).toStdString(), typedBase(field, full).toStdString());
    }

    void runUndoRow(const UndoRow& row) {
        SCOPED_TRACE(row.describe());
        const Field field = row.field;
        // The twin, an editor of the platform's own without a limit, is given
        // the same way what the field keeps: each undo and redo has to show
        // what the twin shows.
        std::unique_ptr<QWidget> twin(field == Field::name ? static_cast<QWidget*>(new QLineEdit)
                                                           : new QPlainTextEdit);
        typeBase(field, twin.get(), row.selected, row.full);
        QWidget* target = editor(shownPanel(), field);
        const QString base = typedBase(field, row.full);
        const QString in = incoming(field, row.cut);
        // A drop or a middle click goes in at the cursor beside the selection;
        // the rest replace it.
        const bool replaces = row.selected && row.way != Way::drop && row.way != Way::middleClick;
        const QString whole = replaces ? in : base + in;
        const QString after = row.way == Way::typing ? typedKept(whole, fieldBytes(field))
                                                     : expectedKept(whole, fieldBytes(field));
        ASSERT_EQ(after != whole, row.cut);
        twin->show();
        enterInto(twin.get(), field, row.way, replaces ? after : after.mid(base.size()), true);
        ASSERT_EQ(textOf(twin.get(), field).toStdString(), after.toStdString());

        StderrCapture printed;
        const Qt::DropAction accepted = enter(field, row.way, in, true);
        EXPECT_EQ(textOf(target, field).toStdString(), after.toStdString()) << "after the edit";
        EXPECT_EQ(hintShown(field), row.cut);
        if (row.way == Way::drop) {
            EXPECT_EQ(accepted, row.cut ? Qt::CopyAction : Qt::MoveAction)
                << "a move takes from the source what the field left out";
        }
        hideHint(field);

        // Each undo or redo gives back a whole edit, as the platform's own
        // field does: the text before it or after it. The platform joins a
        // paste, drop or input at the end of a line to the typing before it,
        // and keys typed one after the other: there the twin says what undo
        // gives back; redo gives back the kept text always.
        const bool ownSteps = row.selected && row.way != Way::typing;
        const auto step = [&](const QKeySequence& keys, const char* what, const QString& wanted,
                              bool always) {
            press(target, keys);
            press(twin.get(), keys);
            const QString shown = textOf(target, field);
            EXPECT_EQ(shown.toStdString(), textOf(twin.get(), field).toStdString())
                << what << ": the platform's own field";
            if (ownSteps || always) EXPECT_EQ(shown.toStdString(), wanted.toStdString()) << what;
            EXPECT_FALSE(hintShown(field)) << what;
        };
        step(row.undoKey, "undo", base, false);
        if (!row.redoKey.isEmpty()) {
            step(row.redoKey, "redo", after, true);
            step(row.undoKey, "undo again", base, false);
        }
        EXPECT_EQ(withoutPlatformNotes(printed.text()), "");
        EXPECT_TRUE(messages.empty());
        messages.clear();
    }

    void runUndoTable(Field field) {
        for (const UndoRow& row : undoRows(field)) runUndoRow(row);
    }

    // The window's frame in the screen's bottom right corner, where a field
    // of its side panel is nearest the screen's edges.
    void placeWindowInTheCorner() {
        const QRect screen = form->screen()->availableGeometry();
        const QRect frame = form->frameGeometry();
        const QPoint corner(screen.right() + 1 - frame.width(),
                            screen.bottom() + 1 - frame.height());
        if (testing::onFramedDisplay()) {
            const testing::XPlace before = testing::xPlaceOf(*form);
            testing::moveFrameThroughWindowManager(*form, corner);
            ASSERT_TRUE(testing::waitForPlaceAfterRequest(*form, before));
        } else {
            form->move(corner);
            QApplication::processEvents();
        }
    }

    // The window and the hint where they show on the screen.
    void keepScreenShot(const std::string& what, QLabel* hint) {
        if (testing::onFramedDisplay()) {
            testing::keepScreenshot(what);
            return;
        }
        QImage shot(form->screen()->size(), QImage::Format_ARGB32);
        shot.fill(Qt::darkGray);
        QPainter painter(&shot);
        painter.drawPixmap(form->geometry().topLeft(), form->grab());
        painter.drawPixmap(hint->pos(), hint->grab());
        painter.end();
        EXPECT_TRUE(shot.save(
            testing::artefactPath(QString::fromStdString("text-field-hint-" + what + ".png"))));
    }
};

TEST_F(TextFieldEditsInWindow, UndoAndRedoInTheDeviceNameTakeWholeEdits) {
    runUndoTable(Field::name);
}

TEST_F(TextFieldEditsInWindow, UndoAndRedoInTheModeTextTakeWholeEdits) {
    runUndoTable(Field::mode);
}

TEST_F(TextFieldEditsInWindow, UndoAndRedoOnTheAdvancedPanelTakeWholeEdits) {
    useAdvancedPanel();
    runUndoTable(Field::name);
    runUndoTable(Field::mode);
}

TEST_F(TextFieldEditsInWindow, HintStaysWholeOnTheScreen) {
    placeWindowInTheCorner();
    for (Field field : {Field::name, Field::mode}) {
        const std::string what = field == Field::name ? "name" : "mode";
        SCOPED_TRACE(what);
        startFrom(field, QString());
        enter(field, Way::pasteKey, incoming(field, true));
        ASSERT_TRUE(hintShown(field));
        QLabel* hint = limitOf(field)->hint();
        const QRect screen = editor(shownPanel(), field)->screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(hint->frameGeometry()))
            << testing::describe(hint->frameGeometry()) << " on " << testing::describe(screen);
        keepScreenShot("in-the-corner-" + what, hint);
        hideHint(field);
    }
}

}  // namespace
}  // namespace lumora
