#include "ui/editor/ProfileInfoBox.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/ColourModelInfo.h"
#include "engine/NoiseProfile.h"
#include "profiles/ProfileRatings.h"
#include "ui/viewer/ThemedColours.h"

namespace lumora {

ProfileInfoBox::ProfileInfoBox(QWidget* parent) : QWidget(parent) {}

int ProfileInfoBox::heightHint() const {
    return 4 * fontMetrics().height() + 12;
}

QString ProfileInfoBox::clippingText(const NoiseProfile& p) {
    const uint8_t* clipped = p.analysis.clipped;
    const int count = int(clipped[0] != 0) + int(clipped[1] != 0) + int(clipped[2] != 0);
    if (count == 0) return QStringLiteral("not detected");
    // Joined pieces of a painted sentence: not translated.
    QString list;
    const char* pieces[3] = {"R, ", "G, ", "B, "};
    for (int c = 0; c < 3; ++c) {
        if (clipped[c] != 0) list += QLatin1String(pieces[c]);
    }
    list.chop(2);
    return QStringLiteral("in ") + list + QStringLiteral(" channel") +
           (count >= 2 ? QStringLiteral("s") : QString()) + QStringLiteral("!");
}

QString ProfileInfoBox::percentText(float rating) {
    const float percent = 100.0f * rating;  // single precision, as measured
    return QString::number(int(std::floor(percent + 0.5f))) + QLatin1Char('%');
}

ProfileInfoBox::Columns ProfileInfoBox::measureColumns(const QFontMetrics& fm) const {
    const ColourModelInfo& model = colourModelInfoFor(profile->analysis.colourModel);
    int nameWidth = 0;
    for (const ColourModelInfo::Channel& channel : model.channels) {
        nameWidth =
            std::max(nameWidth, fm.horizontalAdvance(QString::fromLatin1(channel.shortName)));
    }
    const int a = fm.horizontalAdvance(QStringLiteral("100% ")) + nameWidth;
    Columns columns;
    columns.left = fm.horizontalAdvance(tr("Uniformity:") + QLatin1Char(' ')) +
                   std::max(a, fm.horizontalAdvance(clippingText(*profile)));
    columns.right = fm.horizontalAdvance(tr("Fine-Tuning:") + QStringLiteral(" 100%"));
    return columns;
}

QSize ProfileInfoBox::minimumSizeHint() const {
    if (profile == nullptr) return QWidget::minimumSizeHint();
    // The columns share the width in proportion to their contents; a tenth
    // to spare keeps the channel names clear of the "Uniformity:" caption.
    // Then the 13-pixel gap with the separator and the last pixel.
    const Columns columns = measureColumns(fontMetrics());
    return QSize((columns.left + columns.right) * 11 / 10 + 14, heightHint());
}

QSize ProfileInfoBox::sizeHint() const {
    return minimumSizeHint();
}

void ProfileInfoBox::paintEvent(QPaintEvent*) {
    if (profile == nullptr) return;
    QPainter painter(this);
    const QFontMetrics fm = fontMetrics();
    const QColor textColour = palette().color(QPalette::WindowText);
    const ColourModelInfo& model = colourModelInfoFor(profile->analysis.colourModel);
    const int modelIndex = std::min(std::max(int(profile->analysis.colourModel), 0), 2);

    const QString clipping = clippingText(*profile);
    const bool anyClipped = profile->analysis.clipped[0] || profile->analysis.clipped[1] ||
                            profile->analysis.clipped[2];
    const QString uniformityCaption = tr("Uniformity:");
    const QString fineTuningCaption = tr("Fine-Tuning:");

    const Columns columns = measureColumns(fm);
    const int w = width() - 1;
    const int leftWidth = (w - 13) * columns.left / (columns.left + columns.right);
    const int rightWidth = w - leftWidth - 13;
    const int labelColumn = fm.horizontalAdvance(uniformityCaption) * leftWidth / columns.left;

    const int step = fm.height() + 4;
    const int baselines[4] = {fm.ascent(), fm.ascent() + step, fm.ascent() + 2 * step,
                              fm.ascent() + 3 * step};

    painter.setPen(textColour);
    painter.drawText(0, baselines[0], tr("Clipping:"));
    painter.setPen(anyClipped ? QColor(255, 0, 0) : textColour);
    painter.drawText(labelColumn, baselines[0], clipping);
    painter.setPen(textColour);
    painter.drawText(0, baselines[1], uniformityCaption);
    for (int c = 0; c < 3; ++c) {
        const int baseline = baselines[c + 1];
        painter.drawText(labelColumn, baseline, QString::fromLatin1(model.channels[c].shortName));
        const float uniformity = statisticsUniformity(profile->analysis.planeStats[3 + c],
                                                      lumaLikeChannels[modelIndex][c] != 0);
        const QString percent = percentText(uniformity);
        painter.drawText(leftWidth - fm.horizontalAdvance(percent), baseline, percent);
    }

    // A sunken separator as the vertical line widget draws it.
    const int lineX = leftWidth + 6;
    painter.setPen(themedDarkColor(this));
    painter.drawLine(lineX, 0, lineX, height() - 1);
    painter.setPen(themedLightColor(this));
    painter.drawLine(lineX + 1, 0, lineX + 1, height() - 1);

    painter.setPen(textColour);
    painter.drawText(width() - rightWidth, baselines[0], fineTuningCaption);
    const QString fineTuning = percentText(fineTuningRating(profile->levelTables));
    painter.drawText(width() - fm.horizontalAdvance(fineTuning), baselines[0], fineTuning);
}

}  // namespace lumora
