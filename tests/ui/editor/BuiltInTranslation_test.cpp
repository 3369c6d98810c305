// Every row of the built-in English translation, read from its source file,
// against every text the window shows: the viewer toolbar before the first
// frame, the widgets of both tabs in both editor modes, the menus, the title
// with CPU cores and GPUs, the profile viewer and the captions and filters
// of the preset file dialogs, each opened with the mouse. No text the user
// sees is a row's source, and each row's translation is shown somewhere.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <QTabBar>
#include <QTest>
#include <QXmlStreamReader>
#include <string>
#include <vector>

#include "app/LumoraOptions.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/editor/support/ProfilePageFixture.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/editor/ViewerToolbar.h"

namespace lumora {
namespace {

struct TranslationRow {
    QString context;
    QString source;
    QStringList translations;  // one, or one per plural form
};

std::vector<TranslationRow> readTranslationRows() {
    QFile file(QStringLiteral(LUMORA_TRANSLATION_SOURCE));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << LUMORA_TRANSLATION_SOURCE;
    std::vector<TranslationRow> rows;
    QString context;
    bool numerus = false;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const QStringRef tag = xml.name();
        if (tag == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (tag == QLatin1String("message")) {
            rows.push_back({context, QString(), QStringList()});
            numerus = xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
        } else if (tag == QLatin1String("source")) {
            rows.back().source = xml.readElementText();
        } else if ((tag == QLatin1String("translation") && !numerus) ||
                   tag == QLatin1String("numerusform")) {
            rows.back().translations << xml.readElementText();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return rows;
}

// A text with "%n" standing for any count.
QRegularExpression textPattern(const QString& text) {
    QStringList pieces = text.split(QStringLiteral("%n"));
    for (QString& piece : pieces) piece = QRegularExpression::escape(piece);
    return QRegularExpression(pieces.join(QStringLiteral("\\d+")));
}

// Every text a widget or its actions can show: texts, titles, tool tips,
// tab and list entries.
void collectTexts(const QWidget& widget, QStringList& shown) {
    for (const char* property : {"text", "title", "toolTip", "windowTitle", "statusTip",
                                 "whatsThis", "placeholderText", "plainText"}) {
        const QVariant value = widget.property(property);
        if (value.type() == QVariant::String && !value.toString().isEmpty()) {
            shown << value.toString();
        }
    }
    for (const QAction* action : widget.actions()) shown << action->text() << action->toolTip();
    if (const auto* tabs = qobject_cast<const QTabBar*>(&widget)) {
        for (int i = 0; i < tabs->count(); ++i) shown << tabs->tabText(i) << tabs->tabToolTip(i);
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(&widget)) {
        for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
    }
}

void collectAllWidgetTexts(QStringList& shown) {
    for (const QWidget* widget : QApplication::allWidgets()) collectTexts(*widget, shown);
}

class BuiltInTranslationTest : public testing::ProfilePageFixture {
protected:
    BuiltInTranslationTest() : ProfilePageFixture("BuiltInTranslation") {}

    void clickTab(int index) {
        QTabBar* bar = form->modeTabs->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
        QApplication::processEvents();
    }

    // What the window shows on both tabs in the current editor mode.
    void collectBothTabs(QStringList& shown) {
        for (const int tab : {0, 1}) {
            clickTab(tab);
            collectAllWidgetTexts(shown);
        }
    }
};

TEST_F(BuiltInTranslationTest, EveryRowIsShownTranslatedWhereItsTextIsShown) {
    const std::vector<TranslationRow> rows = readTranslationRows();
    ASSERT_GT(rows.size(), 30u);
    QStringList shown;
    {
        // Before its first frame, as a window shows it until the host sends one.
        ViewerToolbar toolbar;
        for (const QWidget* w : toolbar.findChildren<QWidget*>()) collectTexts(*w, shown);
    }
    // The title names the GPUs in use as well.
    lumoraOptions->performance.enabledDeviceCount = 2;
    openWithProfile();
    form->setGeometry(40, 40, 1100, 760);  // inside the screen: menus open in place
    QApplication::processEvents();
    MainMenu& menu = *form->mainMenu;

    collectBothTabs(shown);
    clickTab(0);
    testing::clickMenuEntry(*form, *menu.toolsMenu, *menu.advancedModeAction);
    ASSERT_TRUE(menu.advancedModeAction->isChecked());
    collectBothTabs(shown);

    clickTab(0);
    testing::NextWindowOnTop viewer([&shown](QWidget& dialog) {
        for (const QWidget* w : dialog.findChildren<QWidget*>()) collectTexts(*w, shown);
        collectTexts(dialog, shown);
    });
    testing::clickMenuEntry(*form, *menu.profileMenu, *menu.profileViewerAction);
    EXPECT_TRUE(viewer.seen()) << "the profile viewer opened";

    clickTab(1);
    fileDialogs.clear();
    testing::clickMenuEntry(*form, *menu.filterMenu, *menu.loadPresetAction);
    testing::clickMenuEntry(*form, *menu.filterMenu, *menu.savePresetAction);
    ASSERT_EQ(fileDialogs.size(), 2u) << "both preset dialogs opened";
    for (const FileDialogRequest& dialog : fileDialogs) shown << dialog.caption << dialog.filter;
    lumoraOptions->performance.enabledDeviceCount = 0;

    for (const TranslationRow& row : rows) {
        SCOPED_TRACE(row.context.toStdString() + ": " + row.source.toStdString());
        ASSERT_FALSE(row.translations.isEmpty());
        const QRegularExpression source = textPattern(row.source);
        const bool sourceIsATranslation = row.translations.contains(row.source);
        bool translationShown = false;
        for (const QString& text : shown) {
            if (!sourceIsATranslation) {
                EXPECT_FALSE(source.match(text).hasMatch())
                    << "shown untranslated: " << text.toStdString();
            }
            for (const QString& translation : row.translations) {
                translationShown =
                    translationShown || textPattern(translation).match(text).hasMatch();
            }
        }
        EXPECT_TRUE(translationShown);
    }
}

}  // namespace
}  // namespace lumora
