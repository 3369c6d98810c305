#include "ui/preferences/PerformancePageTexts.h"

namespace lumora {

QString processorText(int64_t logicalProcessors, int64_t physicalCores) {
    QString text = QStringLiteral("(total ") + QString::number(logicalProcessors) +
                   QStringLiteral(" cores found");
    // The processors counted are at most 32: on a larger machine the
    // physical cores may outnumber them, and no count is negative.
    if (logicalProcessors > physicalCores) {
        text += QStringLiteral(": ") + QString::number(physicalCores) +
                QStringLiteral(" physical, ") + QString::number(logicalProcessors - physicalCores) +
                QStringLiteral(" virtual");
    }
    return text + QLatin1Char(')');
}

QString measureResultText(const QString& fpsText, uint64_t width, uint64_t height, bool interlaced,
                          uint64_t radius) {
    return fpsText + QStringLiteral(" (") + QString::number(width) + QLatin1Char('x') +
           QString::number(height) + (interlaced ? QStringLiteral(" i") : QStringLiteral(" p")) +
           QStringLiteral(", radius: ") + QString::number(radius) + QLatin1Char(')');
}

}  // namespace lumora
