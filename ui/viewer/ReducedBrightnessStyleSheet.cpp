// The reduced-brightness theme's application style sheet: a dark grey look
// for the standard widgets and the program's own widget classes and panels.

#include <QStringList>

#include "ui/viewer/ApplicationStylist.h"

namespace lumora {

namespace {

QString g(int level) {
    return QStringLiteral("rgb(%1,%1,%1)").arg(level);
}

// Vertical gradients unless horizontal is set.
QString gradient(int from, int to, bool horizontal = false) {
    return QStringLiteral("qlineargradient(x1:0, y1:0, x2:%1, y2:%2, stop:0 %3, stop:1 %4)")
        .arg(horizontal ? 1 : 0)
        .arg(horizontal ? 0 : 1)
        .arg(g(from), g(to));
}

QString image(const char* file) {
    return QStringLiteral("url(:/new/prefix1/%1)").arg(QLatin1String(file));
}

// Button faces shared by tool buttons, square buttons, push buttons and the
// navigate button.
QString raisedFace() {
    return QStringLiteral(
               "background: %1; border-left-color: %2; border-top-color: %2; "
               "border-right-color: %3; border-bottom-color: %3;")
        .arg(gradient(120, 98), g(70), g(53));
}

QString pressedBorders() {
    return QStringLiteral(
               "border-left-color: %1; border-top-color: %1; border-right-color: %2; "
               "border-bottom-color: %2;")
        .arg(g(53), g(80));
}

QString pressedFace() {
    return QStringLiteral("background: %1; %2").arg(gradient(96, 89), pressedBorders());
}

// The type selector of one of the program's own widget classes: Qt matches
// a class in a namespace by its full name with "::" written "--".
QString ownClass(const char* name) {
    return QStringLiteral("lumora--") + QLatin1String(name);
}

QString rule(const QString& selector, const QString& body) {
    return selector + QStringLiteral(" { ") + body + QStringLiteral(" }");
}

QStringList frameAndGroupRules(const QString& text, const QString& disabledText) {
    return {
        rule("QDialog", "background: " + g(62) + ";"),
        rule("QDialog QFrame[frameShadow=\"32\"][frameShape=\"2\"]",
             "background: " + g(89) + "; border: 1px outset " + g(48) + ";"),
        rule("QFrame#navigatorFrame",
             "background: " + g(89) + "; border: 1px outset " + g(48) + ";"),
        rule("QGroupBox",
             "background: " + g(89) + "; border: 1px solid " + g(112) +
                 "; padding-top: 7px; margin-top: 7px; border-radius: 5px; color: " + text + ";"),
        rule("QGroupBox:disabled", "color: " + disabledText + ";"),
        rule("QGroupBox::title", "subcontrol-origin: margin; subcontrol-position: top center;"),
        rule(ownClass("FlatGroupBox"), "color: " + g(233) + ";"),
        rule("QTabWidget::pane:top",
             "background: " + g(89) + "; border: 1px solid " + g(115) + "; min-width: 8ex;"),
        rule("QTabBar::tab:top", "padding: 2px 6px;"),
        rule("QTabBar::tab:top:selected", "background: " + g(89) + "; color: " + g(233) +
                                              "; border: 1px solid " + g(115) +
                                              "; border-bottom-width: 0px;"),
        rule("QTabBar::tab:top:!selected",
             "background: " + g(72) + "; color: " + g(170) + "; border: 1px solid " + g(89) +
                 "; border-bottom-color: " + g(115) + "; margin-top: 1px;"),
        rule("QTabBar::tab:top:!selected:!first", "border-left-width: 0px;"),
        rule("QTabBar::tab:top:!enabled", "color: " + g(100) + ";"),
    };
}

QStringList editRules(const QString& disabledText) {
    const QString edit =
        "color: " + g(233) + "; background: " + g(58) + "; border: 1px inset " + g(48) + ";";
    return {
        rule("QLineEdit", edit),
        rule("QLineEdit:!enabled", "color: " + disabledText + ";"),
        rule("QPlainTextEdit, QTextEdit", edit),
        rule("QWidget#fileNameFrame", "border: 1px inset " + g(48) + ";"),
        rule("QComboBox", "background: " + g(58) + "; color: " + g(233) + "; border: 1px solid " +
                              g(48) + "; border-radius: 3px; padding: 1px 3px;"),
        rule("QComboBox::drop-down",
             "subcontrol-origin: padding; subcontrol-position: top right; width: 15px; "
             "background: " +
                 gradient(112, 96) + "; border-left: 1px solid " + g(48) +
                 "; border-top-right-radius: 2px; border-bottom-right-radius: 3px;"),
        rule("QComboBox::down-arrow", "image: " + image("ProfilePopupButtonLight.png") + ";"),
        rule("QComboBox QAbstractItemView",
             "background: " + g(58) + "; color: " + g(233) + "; border: 1px solid " + g(112) + ";"),
        rule("QSpinBox", edit),
        rule("QSpinBox::up-button",
             "subcontrol-origin: padding; subcontrol-position: top right; width: 10px; "
             "border-width: 1px;"),
        rule("QSpinBox::down-button",
             "subcontrol-origin: padding; subcontrol-position: bottom right; width: 10px; "
             "border-width: 1px;"),
        rule("QSpinBox::up-arrow",
             "image: " + image("SpinDarkUp.png") + "; width: 6px; height: 8px;"),
        rule("QSpinBox::up-arrow:hover", "image: " + image("SpinDarkUpPressed.png") + ";"),
        rule("QSpinBox::down-arrow",
             "image: " + image("SpinDarkDown.png") + "; width: 6px; height: 8px;"),
        rule("QSpinBox::down-arrow:hover", "image: " + image("SpinDarkDownPressed.png") + ";"),
    };
}

QStringList labelAndIndicatorRules(const QString& text, const QString& disabledText) {
    QStringList rules = {
        rule("QLabel", "color: " + text + ";"),
        rule("QLabel:!enabled", "color: " + disabledText + ";"),
        rule("QFrame[frameShadow=\"48\"][frameShape=\"2\"]", "border: 1px inset " + g(48) + ";"),
        rule("QCheckBox", "background: transparent; color: " + text + ";"),
        rule("QCheckBox:!enabled", "color: " + disabledText + ";"),
        rule("QCheckBox::indicator", "width: 14px; height: 14px;"),
    };
    for (const char* state : {"unchecked", "checked"}) {
        const QString name = state[0] == 'u' ? "CheckBoxUnchecked" : "CheckBoxChecked";
        const QString selector = QStringLiteral("QCheckBox::indicator:") + state;
        rules << rule(selector, "image: url(:/new/prefix1/" + name + ".png);")
              << rule(selector + ":hover", "image: url(:/new/prefix1/" + name + "Hover.png);")
              << rule(selector + ":disabled", "image: url(:/new/prefix1/" + name + "Disabled.png);")
              << rule(selector + ":pressed", "image: url(:/new/prefix1/" + name + "Pressed.png);");
    }
    rules << rule("QRadioButton", "color: " + g(233) + ";")
          << rule("QRadioButton::indicator", "width: 14px; height: 14px;");
    for (const char* state : {"unchecked", "checked"}) {
        const QString name = state[0] == 'u' ? "RadioButtonUnchecked" : "RadioButtonChecked";
        const QString selector = QStringLiteral("QRadioButton::indicator:") + state;
        rules << rule(selector + ":disabled", "image: url(:/new/prefix1/" + name + "Disabled.png);")
              << rule(selector + ":enabled:!hover", "image: url(:/new/prefix1/" + name + ".png);")
              << rule(selector + ":enabled:hover",
                      "image: url(:/new/prefix1/" + name + "Hover.png);")
              << rule(selector + ":enabled:hover:pressed",
                      "image: url(:/new/prefix1/" + name + "Pressed.png);");
    }
    return rules;
}

QStringList buttonRules(const QString& text) {
    const QString disabledButtonText = "color: " + g(158) + ";";
    const QString square = ownClass("SquareButton");
    return {
        rule("QToolButton", "color: " + text + "; border: 1px solid; border-radius: 2px;"),
        rule("QToolButton:pressed", pressedFace() + " padding: 0px;"),
        rule("QToolButton:!pressed", raisedFace()),
        rule("QToolButton:!enabled", disabledButtonText),
        rule("QToolButton::menu-indicator", "image: " + image("PopupDropdownArrowWhite.png") +
                                                "; subcontrol-origin: content; "
                                                "subcontrol-position: bottom right;"),
        rule("QToolButton::menu-indicator:!enabled", "image: none;"),
        rule(square, "color: " + text + "; border: 1px solid; border-radius: 3px;"),
        rule(square + ":!enabled", disabledButtonText),
        rule(square + ":pressed, " + square + ":checked", pressedFace()),
        rule(square + ":!pressed:!checked", raisedFace()),
        rule(".QPushButton",
             "border: 1px solid; border-radius: 3px; min-width: 59px; "
             "padding: 4px 8px; color: " +
                 text + ";"),
        rule(".QPushButton:!enabled", disabledButtonText),
        rule(".QPushButton:pressed", pressedFace()),
        rule(".QPushButton:!pressed", raisedFace()),
        rule("QPushButton:default:enabled:!pressed", "border: 1px solid black;"),
        rule("QAbstractButton#navigateButton", "min-width: 20px; max-width: 20px; padding: 0px;"),
        rule("QAbstractButton#navigateButton:!hover:!pressed",
             "background: transparent; border: none; border-radius: 0px;"),
        rule("QAbstractButton#navigateButton:hover:!pressed",
             "border: 1px solid; border-radius: 3px; " + raisedFace()),
        rule("QAbstractButton#navigateButton:pressed", "border: 1px solid; border-radius: 3px; " +
                                                           pressedBorders() +
                                                           " padding: 1px 0px 0px 1px;"),
    };
}

QStringList panelRules() {
    return {
        rule("QWidget#editorWidget, QWidget#sidePanelContainerWidget, "
             "QWidget#toolbarContainerWidget, QWidget#bodyWidget",
             "background: " + g(89) + ";"),
        rule("QWidget#tabsWidget", "background: " + g(72) + ";"),
        rule("QWidget#topLine", "border: none;"),
        rule("QWidget#viewerToolbarWidget",
             "background: " + g(89) + "; border: 1px solid " + g(112) + ";"),
        rule("QFrame#viewerFrame", "border: none;"),
        rule("QSlider::groove:horizontal", "border: 1px inset " + g(57) +
                                               "; height: 8px; background: " + g(105) +
                                               "; margin: 8px 0;"),
        rule("QSlider::groove:horizontal:disabled",
             "background: " + g(89) + "; border-color: " + g(67) + ";"),
        rule("QSlider::handle:horizontal", "background: " + g(120) + "; border: 1px outset " +
                                               g(57) +
                                               "; border-radius: 3px; width: 8px; margin: -4px 0;"),
        rule("QSlider::handle:horizontal:disabled",
             "background: " + g(100) + "; border-color: " + g(67) + ";"),
        rule(ownClass("EqualizerWidget"), "border: 1px inset " + g(48) + ";"),
        rule(ownClass("PreviewFrame"), "border: 1px solid " + g(112) + ";"),
        rule(ownClass("ProfileInfoBox"), "color: " + g(233) + ";"),
        rule("QProgressBar",
             "color: " + g(233) + "; background: " + g(66) + "; border: 1px solid " + g(44) + ";"),
        rule("QProgressBar[textVisible=\"true\"]", "text-align: right; margin-right: 35px;"),
        rule("QProgressBar::chunk", "background: " + gradient(157, 93) + "; border: none;"),
    };
}

QStringList scrollBarRules() {
    QStringList rules = {
        rule("QScrollBar", "border: 1px solid " + g(58) + "; background: " + g(58) + ";"),
        rule("QScrollBar:horizontal",
             "border-left: none; border-right: none; margin: 0px 16px 0px 16px;"),
        rule("QScrollBar:vertical",
             "border-top: none; border-bottom: none; margin: 16px 0px 16px 0px;"),
    };
    for (bool vertical : {false, true}) {
        const QString o = vertical ? ":vertical" : ":horizontal";
        rules << rule("QScrollBar::add-page" + o + ", QScrollBar::sub-page" + o,
                      "background: " + gradient(51, 66, vertical) + ";")
              << rule("QScrollBar::handle" + o,
                      "border: 1px solid " + g(72) +
                          "; border-radius: 3px; background: " + gradient(139, 107, vertical) +
                          "; " + (vertical ? "min-height: 16px;" : "min-width: 16px;"));
        const QString extent = vertical ? "height: 16px;" : "width: 16px;";
        rules << rule("QScrollBar::add-line" + o,
                      "border: none; subcontrol-origin: margin; " + extent +
                          " subcontrol-position: " + (vertical ? "bottom;" : "right;"))
              << rule("QScrollBar::sub-line" + o,
                      "border: none; subcontrol-origin: margin; " + extent +
                          " subcontrol-position: " + (vertical ? "top;" : "left;"));
    }
    // Each arrow has its border on every side but the one toward the bar.
    const struct {
        const char* arrow;
        const char* openSide;
        const char* file;
        bool vertical;
    } arrows[] = {
        {"left-arrow", "right", "ScrollDarkLeft.png", false},
        {"right-arrow", "left", "ScrollDarkRight.png", false},
        {"up-arrow", "bottom", "ScrollDarkUp.png", true},
        {"down-arrow", "top", "ScrollDarkDown.png", true},
    };
    for (const auto& a : arrows) {
        const QString selector = QStringLiteral("QScrollBar::") + a.arrow;
        rules << rule(selector, "width: 15px; height: 15px; border: 1px solid " + g(58) +
                                    "; border-" + a.openSide +
                                    ": none; background: " + gradient(51, 66, a.vertical) +
                                    "; image: " + image(a.file) + ";")
              << rule(selector + ":hover", "background: " + g(88) + ";")
              << rule(selector + ":pressed", "background: " + g(40) + ";");
    }
    rules << rule("QWidget#cornerWidget",
                  "background: " + g(59) + "; border: 1px solid " + g(58) + ";");
    return rules;
}

// The main menu bar, every popup menu and the tool tips: without these the
// platform draws them light on the dark window (and a tool tip would take
// the light label text onto its light face).
QStringList popupRules(const QString& text, const QString& disabledText) {
    QStringList rules = {
        rule("QToolTip", "background: " + g(58) + "; color: " + text + "; border: 1px solid " +
                             g(112) + "; padding: 1px;"),
        rule("QMenuBar", "background: " + g(72) + "; color: " + text + ";"),
        rule("QMenuBar::item", "background: transparent; padding: 3px 6px;"),
        rule("QMenuBar::item:selected, QMenuBar::item:pressed", "background: " + g(98) + ";"),
        rule("QMenuBar::item:disabled", "color: " + disabledText + ";"),
        rule("QMenu", "background: " + g(58) + "; color: " + text + "; border: 1px solid " +
                          g(112) + "; padding: 2px 0px;"),
        rule("QMenu::item", "background: transparent; padding: 3px 24px 3px 26px;"),
        rule("QMenu::item:selected", "background: " + g(98) + ";"),
        rule("QMenu::item:disabled", "color: " + disabledText + ";"),
        rule("QMenu::icon", "padding-left: 4px;"),
        rule("QMenu::separator", "height: 1px; background: " + g(112) + "; margin: 3px 6px;"),
        rule("QMenu::right-arrow", "image: " + image("ScrollDarkRight.png") + ";"),
        rule("QMenu::indicator", "width: 14px; height: 14px; padding-left: 6px;"),
    };
    // Checkable entries show the check box and radio button images of the
    // sheet; an exclusive entry is a radio button.
    const struct {
        const char* state;
        const char* file;
    } indicators[] = {
        {":non-exclusive:unchecked", "CheckBoxUnchecked.png"},
        {":non-exclusive:checked", "CheckBoxChecked.png"},
        {":exclusive:unchecked", "RadioButtonUnchecked.png"},
        {":exclusive:checked", "RadioButtonChecked.png"},
    };
    for (const auto& i : indicators) {
        rules << rule(QStringLiteral("QMenu::indicator") + i.state,
                      "image: " + image(i.file) + ";");
    }
    return rules;
}

}  // namespace

QString ApplicationStylist::reducedBrightnessStyleSheet() const {
    static const QString textPattern = QStringLiteral("rgb(%1,%2,%3)");
    const QString text = textPattern.arg(233).arg(233).arg(233);
    const QString disabledText = textPattern.arg(128).arg(128).arg(128);
    QStringList rules;
    rules << frameAndGroupRules(text, disabledText) << editRules(disabledText)
          << labelAndIndicatorRules(text, disabledText) << buttonRules(text) << panelRules()
          << scrollBarRules() << popupRules(text, disabledText);
    return rules.join(QLatin1Char('\n'));
}

}  // namespace lumora
