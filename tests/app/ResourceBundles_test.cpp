/*
 * Checks that the images and the translation compiled into the program can be reached by their
 * resource paths, and that taking the bundles down and registering them again works. The name
 * lists feed both tests: the first loads each image, the second follows the paths through
 * registering, unregistering and registering anew. Registration is state of the whole process, so
 * each test registers for itself and leaves the bundles registered at its end. One group of three
 * images stands apart because it outlives the unregistering.
 */
#include "app/ResourceBundles.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QStringList>

namespace lumora {
namespace {

// The user-interface images the windows load by name.
QStringList userInterfaceImages() {
    // Bare names without folder or ending; the last loop adds both. The 88 names here and the 36
    // built below make up the 124 that the first test expects.
    QStringList names = {
        "AutoComplete",
        "AutoFineTune",
        "AutoMatch",
        "AutoMatch2",
        "Brightness",
        "BrightnessAdjusted",
        "CalibrationTarget",
        "ChannelBlue",
        "ChannelCb",
        "ChannelCbFreq_16x14",
        "ChannelCr",
        "ChannelCrFreq_16x14",
        "ChannelGreen",
        "ChannelRGB",
        "ChannelRGB_16x14",
        "ChannelRed",
        "ChannelY",
        "ChannelYCrCb_16x14",
        "ChannelYFreq_16x14",
        "CheckBoxChecked",
        "CheckBoxCheckedDisabled",
        "CheckBoxCheckedHover",
        "CheckBoxCheckedPressed",
        "CheckBoxUnchecked",
        "CheckBoxUncheckedDisabled",
        "CheckBoxUncheckedHover",
        "CheckBoxUncheckedPressed",
        "CrossCursorWin",
        "HFImage",
        "HFSSImage",
        "HideNavigatorL",
        "HideTaskPanel",
        "Info",
        "InfoWhite",
        "InputPage",
        "LFImage",
        "LFSSImage",
        "MFImage",
        "MFSSImage",
        "ManualFineTune",
        "Mode1+3",
        "Mode1+3_16x15",
        "Mode2x2",
        "Mode2x2_16x15",
        "ModeNormal",
        "ModeNormal_16x15",
        "MoveNavigatorBL",
        "MoveNavigatorTL",
        "OpenInputImage",
        "OutputPage",
        "PopupDropdownArrowWhite",
        "PresetOpen",
        "PresetOpenLong",
        "PresetPopupButton",
        "PresetPopupButtonLight",
        "PresetSave",
        "Preview",
        "PreviewPage",
        "ProfileOpen",
        "ProfileOpenLong",
        "ProfilePopupButton",
        "ProfilePopupButtonLight",
        "ProfileSave",
        "RadioButtonChecked",
        "RadioButtonCheckedDisabled",
        "RadioButtonCheckedHover",
        "RadioButtonCheckedPressed",
        "RadioButtonUnchecked",
        "RadioButtonUncheckedDisabled",
        "RadioButtonUncheckedHover",
        "RadioButtonUncheckedPressed",
        "SaveOutputImage",
        "ScrollDarkDown",
        "ScrollDarkLeft",
        "ScrollDarkRight",
        "ScrollDarkUp",
        "ShowNavigatorBottomL",
        "ShowNavigatorFillerL",
        "ShowNavigatorL",
        "ShowNavigatorTopL",
        "ShowTaskPanel",
        "SpinDarkDown",
        "SpinDarkDownPressed",
        "SpinDarkUp",
        "SpinDarkUpPressed",
        "TrashBlue",
        "TrashViolet",
        "Undo",
    };
    // Each letter gives 16 numbered frames and two further names, so 2 x 18 = 36.
    for (const char* base : {"b", "y"}) {
        for (int frame = 0; frame < 16; ++frame) {
            // The number is padded to two digits with zeros: frame 7 of "b" becomes "b07", and the
            // last one is "b15".
            names << QString("%1%2").arg(base).arg(frame, 2, 10, QChar('0'));
        }
        names << QString(base) + "_hole" << QString(base) + "_hole_start";
    }
    // The loop goes by reference to change the list in place: "b07" becomes
    // ":/new/prefix1/b07.png".
    for (QString& name : names) name = ":/new/prefix1/" + name + ".png";
    return names;
}

// Kept out of userInterfaceImages() although the path prefix is the same, because these stay
// reachable after unregisterResourceBundles().
const QStringList kFurtherImages = {":/new/prefix1/AutoProfile.png",
                                    ":/new/prefix1/AutoProfile2.png",
                                    ":/new/prefix1/ProfilePage.png"};
const QStringList kWindowIcons = {":/new/prefix1/016x016.png", ":/new/prefix1/032x032.png",
                                  ":/new/prefix1/048x048.png", ":/new/prefix1/064x064.png",
                                  ":/new/prefix1/128x128.png", ":/new/prefix1/256x256.png"};
const QStringList kProductImages = {":/ProductImages/Logo.png", ":/ProductImages/LogoBottom1.png",
                                    ":/ProductImages/LogoBottom2.png"};
const QString kTranslation = ":/translations/lm_en.qm";

// All that must vanish on unregistering. kFurtherImages is missing here by intent, and a name
// added to the wrong list makes the second test fail.
QStringList bundlesTakenDownAtShutdown() {
    return userInterfaceImages() + kWindowIcons + kProductImages + QStringList{kTranslation};
}

TEST(ResourceBundles, EveryNamedImageIsCompiledIn) {
    registerResourceBundles();
    const QStringList images =
        userInterfaceImages() + kFurtherImages + kWindowIcons + kProductImages;
    // The counts guard the lists themselves, since a name dropped from a list would otherwise go
    // unnoticed. They change with the lists: 124 + 3 + 6 + 3 = 136.
    EXPECT_EQ(userInterfaceImages().size(), 124);
    EXPECT_EQ(images.size(), 136);
    for (const QString& name : images) {
        const QImage image(name);
        // An image is null when its path is missing and also when its data can't be decoded, so
        // this asks more than whether the file exists.
        EXPECT_FALSE(image.isNull()) << name.toStdString();
    }
    for (int size : {16, 32, 48, 64, 128, 256}) {
        // Three digits with leading zeros, as in the icon names: 16 gives "016" and so
        // "016x016.png", 256 stays as it is.
        const QString side = QString("%1").arg(size, 3, 10, QChar('0'));
        EXPECT_EQ(QImage(":/new/prefix1/" + side + "x" + side + ".png").size(), QSize(size, size));
    }
    EXPECT_TRUE(QFile::exists(kTranslation));
}

TEST(ResourceBundles, ShutdownKeepsOnlyTheFurtherImagesUntilTheNextStartUp) {
    // Registered from library load, never taken down by a shutdown.
    for (const QString& name : kFurtherImages) EXPECT_TRUE(QFile::exists(name));

    registerResourceBundles();
    registerResourceBundles();  // registering twice keeps one registration
    // One call has to undo both registrations above; if they were counted, the paths would still
    // exist in the loop that follows.
    unregisterResourceBundles();
    for (const QString& name : bundlesTakenDownAtShutdown()) {
        EXPECT_FALSE(QFile::exists(name)) << name.toStdString();
    }
    for (const QString& name : kFurtherImages) EXPECT_TRUE(QFile::exists(name));
    // A repeated call must leave the bundles in a state from which the next registration brings
    // everything back.
    unregisterResourceBundles();  // nothing left to take down

    registerResourceBundles();
    for (const QString& name : bundlesTakenDownAtShutdown()) {
        EXPECT_TRUE(QFile::exists(name)) << name.toStdString();
    }
}

}  // namespace
}  // namespace lumora
