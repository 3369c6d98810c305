#pragma once

#include <QPixmap>
#include <QProxyStyle>

namespace lumora {

// The application style: a Qt style that draws disabled icons as
// half-transparent grey and, in the reduced-brightness theme, draws disabled
// text flat instead of etched. Everything else is the base style's.
class AlphaBasedDisabledStyle : public QProxyStyle {
public:
    explicit AlphaBasedDisabledStyle(QStyle* base);

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
    QPixmap generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap,
                                const QStyleOption* option) const override;
};

// A new application style over the platform's standard Qt style; null when
// none can be made.
QStyle* createAlphaBasedDisabledStyle();

// Every pixel turned into the grey of its luma (0.2989 R + 0.5866 G +
// 0.1145 B, truncated) with half its alpha, rounded down.
QPixmap disabledIconPixmap(const QPixmap& pixmap);

}  // namespace lumora
