#include "ui/viewer/ApplicationStylist.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QVariant>
#include <QWidget>
#include <algorithm>

#include "engine/image/ColourModelConverter.h"
#include "ui/viewer/AlphaBasedDisabledStyle.h"
#include "ui/viewer/WidgetHelpers.h"

namespace lumora {

namespace {

ApplicationStylist* currentStylist = nullptr;

constexpr float kReducedLuma = 0.78f;

QColor grey(int level) {
    return QColor(level, level, level);
}

QColor halved(const QColor& c) {
    return QColor(c.red() >> 1, c.green() >> 1, c.blue() >> 1);
}

// Qt 5's style sheet style notes a widget's font in this property when it
// first polishes the widget, and sets the noted font again whenever it lets
// the widget go: when the widget or an ancestor gets a new parent, and when
// the sheet changes. A font given to the widget in between (a check box set
// a point smaller to fit its place) would be lost and its text clipped.
const char kStyleSheetNotedFont[] = "_q_styleSheetWidgetFont";

}  // namespace

ApplicationStylist::ApplicationStylist(QApplication* app) : QObject(app), application(app) {
    currentStylist = this;
    if (QStyle* style = createAlphaBasedDisabledStyle()) QApplication::setStyle(style);
}

ApplicationStylist::~ApplicationStylist() {
    if (currentStylist == this) currentStylist = nullptr;
}

ApplicationStylist* ApplicationStylist::instance() {
    return currentStylist;
}

void ApplicationStylist::applyNormalTheme() {
    if (normalTheme) return;
    normalTheme = true;
    applyTheme();
}

void ApplicationStylist::applyReducedBrightnessTheme(float newFactor) {
    if (!normalTheme && newFactor == factor) return;
    factor = newFactor;
    normalTheme = false;
    applyTheme();
}

void ApplicationStylist::applyTheme() {
    if (normalTheme) {
        application->setStyleSheet(QString());
        application->removeEventFilter(this);
    } else {
        buildReducedBrightnessColorSet(factor);
        application->installEventFilter(this);
        application->setStyleSheet(reducedBrightnessStyleSheet());
    }
    emit styleApplied();
}

bool ApplicationStylist::eventFilter(QObject* watched, QEvent* event) {
    // Our sheet sets no font, so a noted font is never one to go back to:
    // once the widget's font changes, the note is dropped, and the next
    // polish notes the font the widget has then. A widget with a sheet of
    // its own (a host's) keeps the note its own rules may need.
    if (event->type() == QEvent::FontChange && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->styleSheet().isEmpty() && widget->property(kStyleSheetNotedFont).isValid()) {
            widget->setProperty(kStyleSheetNotedFont, QVariant());
        }
    }
    return QObject::eventFilter(watched, event);
}

void ApplicationStylist::buildReducedBrightnessColorSet(float) {
    colors.viewBackground = grey(58);
    colors.darkLine = grey(48);
    colors.lightLine = grey(106);
    colors.text = grey(233);
    colors.disabledLinkText = grey(128);
    colors.equalizerGrid = grey(150);
    colors.equalizerReferenceLine = grey(112);
    colors.redLabelText = QColor(255, 128, 128);
    colors.maskLevel = 89;
}

QColor ApplicationStylist::averagedWindowColor(const QPalette& palette) const {
    return averageBrushColor(palette.brush(QPalette::Window));
}

QColor ApplicationStylist::viewBackgroundColor(const QPalette& palette) const {
    return normalTheme ? averagedWindowColor(palette) : colors.viewBackground;
}

QColor ApplicationStylist::darkColor(const QPalette& palette) const {
    return normalTheme ? palette.brush(QPalette::Dark).color() : colors.darkLine;
}

QColor ApplicationStylist::lightColor(const QPalette& palette) const {
    return normalTheme ? palette.brush(QPalette::Light).color() : colors.lightLine;
}

QColor ApplicationStylist::equalizerMarkerHaloColor(const QPalette& palette) const {
    return normalTheme ? averagedWindowColor(palette) : QColor(Qt::black);
}

QColor ApplicationStylist::equalizerMarkerColor() const {
    return normalTheme ? QColor(Qt::black) : colors.text;
}

QColor ApplicationStylist::equalizerGridColor(const QPalette& palette) const {
    if (!normalTheme) return colors.equalizerGrid;
    const QColor c = averagedWindowColor(palette);
    return QColor(c.red() * 4 / 5, c.green() * 4 / 5, c.blue() * 4 / 5);
}

QColor ApplicationStylist::equalizerReferenceLineColor(const QPalette& palette) const {
    return normalTheme ? halved(averagedWindowColor(palette)) : colors.equalizerReferenceLine;
}

QColor ApplicationStylist::equalizerLabelColor(const QPalette& palette) const {
    return normalTheme ? halved(averagedWindowColor(palette)) : colors.text;
}

QString ApplicationStylist::profilePopupButtonIcon() const {
    return normalTheme ? QStringLiteral("ProfilePopupButton.png")
                       : QStringLiteral("ProfilePopupButtonLight.png");
}

QString ApplicationStylist::presetPopupButtonIcon() const {
    return normalTheme ? QStringLiteral("PresetPopupButton.png")
                       : QStringLiteral("PresetPopupButtonLight.png");
}

int ApplicationStylist::framePaddingHeight() const {
    return normalTheme ? 1 : 6;
}

int ApplicationStylist::toolbarSeparatorHeight() const {
    return normalTheme ? 22 : 23;
}

int ApplicationStylist::maskBackgroundLevel() const {
    return normalTheme ? 255 : colors.maskLevel;
}

Qt::Alignment ApplicationStylist::labelAlignment() const {
    return normalTheme ? (Qt::AlignLeft | Qt::AlignTop) : (Qt::AlignLeft | Qt::AlignVCenter);
}

int ApplicationStylist::themedColor(int colour) const {
    if (normalTheme) return colour;
    float r = float(colour & 0xFF);
    float g = float((colour >> 8) & 0xFF);
    float b = float((colour >> 16) & 0xFF);
    float y = 0;
    float c1 = 0;
    float c2 = 0;
    scalar::rgbToLumaChroma601(&r, &g, &b, &y, &c1, &c2, 1);
    y *= kReducedLuma;
    scalar::lumaChroma601ToRgb(&y, &c1, &c2, &r, &g, &b, 1);
    // Lowering the luma cannot raise a component; the upper bound only
    // guards the packing against rounding.
    const auto component = [](float v) { return std::min(255, int(std::max(v, 0.0f))); };
    return component(r) | (component(g) << 8) | (component(b) << 16);
}

void ApplicationStylist::linkPalette(QPalette& palette) const {
    const QColor enabled = normalTheme ? QColor(0, 0, 128) : colors.text;
    const QColor disabled = normalTheme ? QColor(118, 116, 108) : colors.disabledLinkText;
    palette.setBrush(QPalette::Active, QPalette::WindowText, QBrush(enabled));
    palette.setBrush(QPalette::Inactive, QPalette::WindowText, QBrush(enabled));
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, QBrush(disabled));
}

void ApplicationStylist::setLabelColor(QWidget* label, bool red) const {
    QColor colour;
    if (normalTheme) {
        colour = red ? QColor(Qt::red) : QApplication::palette().color(QPalette::WindowText);
    } else {
        colour = red ? colors.redLabelText : colors.text;
    }
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(colorToRgbString(colour)));
}

void ApplicationStylist::fixButtonWidth(QWidget* button) const {
    if (normalTheme) {
        button->setStyleSheet(QString());
        return;
    }
    auto* abstractButton = qobject_cast<QAbstractButton*>(button);
    if (abstractButton == nullptr) return;
    button->setStyleSheet(QStringLiteral("QAbstractButton { min-width: %1; max-width: %1; }")
                              .arg(buttonContentWidth(abstractButton)));
}

QString colorToRgbString(const QColor& colour) {
    static const QString pattern = QStringLiteral("rgb(%1,%2,%3)");
    return pattern.arg(colour.red()).arg(colour.green()).arg(colour.blue());
}

}  // namespace lumora
