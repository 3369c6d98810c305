#include "ui/viewer/AlphaBasedDisabledStyle.h"

#include <QImage>
#include <QStyleFactory>

#include "ui/viewer/ApplicationStylist.h"

namespace lumora {

namespace {
// The base look of both themes; the reduced-brightness theme restyles it
// with its style sheet.
const char kBaseStyleName[] = "Fusion";
}  // namespace

AlphaBasedDisabledStyle::AlphaBasedDisabledStyle(QStyle* base) : QProxyStyle(base) {}

int AlphaBasedDisabledStyle::styleHint(StyleHint hint, const QStyleOption* option,
                                       const QWidget* widget, QStyleHintReturn* returnData) const {
    const ApplicationStylist* stylist = ApplicationStylist::instance();
    if (hint == SH_EtchDisabledText && stylist != nullptr && !stylist->isNormalTheme()) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QPixmap AlphaBasedDisabledStyle::generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap,
                                                     const QStyleOption* option) const {
    if (mode == QIcon::Disabled) return disabledIconPixmap(pixmap);
    return QCommonStyle::generatedIconPixmap(mode, pixmap, option);
}

QStyle* createAlphaBasedDisabledStyle() {
    QStyle* base = QStyleFactory::create(QLatin1String(kBaseStyleName));
    if (base == nullptr) return nullptr;
    return new AlphaBasedDisabledStyle(base);
}

QPixmap disabledIconPixmap(const QPixmap& pixmap) {
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            const int grey = int(0.2989 * qRed(p) + 0.5866 * qGreen(p) + 0.1145 * qBlue(p));
            row[x] = qRgba(grey, grey, grey, qAlpha(p) >> 1);
        }
    }
    return QPixmap::fromImage(image);
}

}  // namespace lumora
