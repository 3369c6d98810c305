/*
 * Checks the typed readers and writers over a settings store: a reader returns the stored value
 * when it has the right form and the caller's default otherwise, and tells through a flag which of
 * the two happened. Each test gets its own temporary store from the fixture. The reading tests put
 * raw values in through QSettings itself, so that malformed ones can be tried, while the last test
 * writes through the helpers and reads back through a second store object.
 */
#include "app/SettingsHelpers.h"

#include <gtest/gtest.h>

#include "tests/app/support/QtTestSupport.h"

namespace lumora {
namespace {

class SettingsHelpersTest : public ::testing::Test {
protected:
    testing::TemporarySettings temp{"SettingsHelpersTest"};
    // Made from temp, so it must be declared after it. Members are destroyed in reverse order,
    // which lets the store go before the settings it was opened on.
    std::unique_ptr<QSettings> store = temp.userStore();
};

TEST_F(SettingsHelpersTest, IntegersFallBackWhenAbsentNotIntegersOrOutOfRange) {
    store->setValue("Number", "42");
    store->setValue("Text", "forty-two");
    // Set to the opposite of what the next call should report, so a reader that leaves the flag
    // alone is caught.
    bool found = true;
    EXPECT_EQ(readIntSetting(*store, "Absent", 7, &found), 7);
    EXPECT_FALSE(found);
    EXPECT_EQ(readIntSetting(*store, "Number", 7, &found), 42);
    EXPECT_TRUE(found);
    EXPECT_EQ(readIntSetting(*store, "Text", 7, &found), 7);
    EXPECT_FALSE(found);
    // A flag kept by this process before the file was read back is a number.
    store->setValue("Flag", true);
    EXPECT_EQ(readIntSetting(*store, "Flag", 7, &found), 1);
    EXPECT_TRUE(found);
    store->setValue("List", QStringList{"4", "2"});
    EXPECT_EQ(readIntSetting(*store, "List", 7, &found), 7);
    EXPECT_FALSE(found);
    // A range: its ends are in, one past either end gives the default.
    struct Case {
        int stored, first, last, value;
        bool found;
    };
    // The default 7 lies outside both ranges and is still returned as it is: the range judges the
    // stored value, not the default, and 51 is not clamped to 50.
    const Case cases[] = {{42, 42, 50, 42, true},
                          {50, 42, 50, 50, true},
                          {41, 42, 50, 7, false},
                          {51, 42, 50, 7, false},
                          {-5, 0, 1, 7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        store->setValue("Number", c.stored);
        found = !c.found;
        EXPECT_EQ(readIntSetting(*store, "Number", 7, c.first, c.last, &found), c.value);
        EXPECT_EQ(found, c.found);
    }
}

TEST_F(SettingsHelpersTest, BooleansAcceptOnlyZeroAndOne) {
    struct Case {
        const char* stored;  // null: absent
        bool defaultValue;
        bool value;
        bool found;
    };
    // "2" and "-1" come with both defaults, because with a default of true alone a reader that
    // takes any nonzero number for true would pass unnoticed.
    const Case cases[] = {
        {nullptr, true, true, false}, {"0", true, false, true},    {"1", false, true, true},
        {"2", true, true, false},     {"2", false, false, false},  {"yes", true, true, false},
        {"-1", true, true, false},    {"-1", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(absent)");
        // Clears the value of the row before, without which a row with a null value would not be
        // absent.
        store->remove("Flag");
        if (c.stored != nullptr) store->setValue("Flag", c.stored);
        bool found = !c.found;
        EXPECT_EQ(readBoolSetting(*store, "Flag", c.defaultValue, &found), c.value);
        EXPECT_EQ(found, c.found);
    }
}

TEST_F(SettingsHelpersTest, WritesStoreTypedValuesThatReadBack) {
    EXPECT_TRUE(writeBoolSetting(*store, "Flag", true));
    EXPECT_TRUE(writeIntSetting(*store, "Number", -5));
    // An unquoted comma separates list entries in an INI file, so this text shows that the value
    // comes back as one string.
    EXPECT_TRUE(writeStringSetting(*store, "Text", "a, b = c"));
    EXPECT_TRUE(writePathSetting(*store, "Folder", "/home/user/My Presets"));
    store->sync();

    auto reread = temp.userStore();
    // The flag is kept as a number: the text "true" would be turned down by readBoolSetting, which
    // takes only 0 and 1.
    EXPECT_EQ(reread->value("Flag").toString(), "1");
    // The defaults from here on differ from the written values, so a value that was lost can't
    // pass for one read back.
    EXPECT_TRUE(readBoolSetting(*reread, "Flag", false));
    EXPECT_EQ(readIntSetting(*reread, "Number", 0), -5);
    EXPECT_EQ(readStringSetting(*reread, "Text", "x"), "a, b = c");
    EXPECT_EQ(readStringSetting(*reread, "Absent", "x"), "x");
    EXPECT_EQ(readPathSetting(*reread, "Folder", "/x"), "/home/user/My Presets");
    EXPECT_EQ(readPathSetting(*reread, "Absent", "/default/dir"), "/default/dir");
}

}  // namespace
}  // namespace lumora
