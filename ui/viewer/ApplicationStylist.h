#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

class QApplication;
class QWidget;

namespace lumora {

// Holds the two colour themes of the user interface: the normal theme (the
// platform palette, no application style sheet) and the reduced-brightness
// theme (a dark grey application style sheet plus fixed colours for the
// widgets that paint themselves). Widgets that keep theme-dependent colours
// or icons connect styleApplied() to their onStylistStyleChanged() slot.
// One instance exists while the Qt application is used; it also installs the
// application style. The reduced-brightness sheet sets no font: every widget
// keeps the font the program gives it in either theme.
class ApplicationStylist : public QObject {
    Q_OBJECT

public:
    // A child of the application, in the normal theme; installs the
    // application style. Becomes the instance() until it is destroyed.
    explicit ApplicationStylist(QApplication* application);
    ~ApplicationStylist() override;

    static ApplicationStylist* instance();

    // Switch themes; a request that changes nothing does nothing (the
    // factor is only recorded and compared, it changes no colour).
    void applyNormalTheme();
    void applyReducedBrightnessTheme(float factor);
    bool isNormalTheme() const { return normalTheme; }

    // Colours of self-painting widgets; the palette is the caller's.
    QColor viewBackgroundColor(const QPalette& palette) const;
    QColor darkColor(const QPalette& palette) const;
    QColor lightColor(const QPalette& palette) const;
    QColor equalizerMarkerHaloColor(const QPalette& palette) const;
    QColor equalizerMarkerColor() const;
    QColor equalizerGridColor(const QPalette& palette) const;
    QColor equalizerReferenceLineColor(const QPalette& palette) const;
    QColor equalizerLabelColor(const QPalette& palette) const;

    // Bare file names under ":/new/prefix1/".
    QString profilePopupButtonIcon() const;
    QString presetPopupButtonIcon() const;

    int framePaddingHeight() const;
    int toolbarSeparatorHeight() const;
    // Grey level toward which image areas outside a mask are blended.
    int maskBackgroundLevel() const;
    Qt::Alignment labelAlignment() const;

    // A colour packed red in the low byte, then green and blue; in the
    // reduced-brightness theme its luma is lowered to 78 % and the top byte
    // cleared.
    int themedColor(int colour) const;
    void linkPalette(QPalette& palette) const;
    void setLabelColor(QWidget* label, bool red) const;
    void fixButtonWidth(QWidget* button) const;

    // The reduced-brightness application style sheet.
    QString reducedBrightnessStyleSheet() const;

signals:
    void styleApplied();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct ReducedBrightnessColors {
        QColor viewBackground;
        QColor darkLine;
        QColor lightLine;
        QColor text;
        QColor disabledLinkText;
        QColor equalizerGrid;
        QColor equalizerReferenceLine;
        QColor redLabelText;
        int maskLevel = 0;
    };

    void applyTheme();
    void buildReducedBrightnessColorSet(float factor);
    QColor averagedWindowColor(const QPalette& palette) const;

    ReducedBrightnessColors colors;
    QApplication* application;
    bool normalTheme = true;
    float factor = 0;
};

// "rgb(r,g,b)" in decimal without field widths.
QString colorToRgbString(const QColor& colour);

}  // namespace lumora
