#pragma once

#include <QFontMetrics>
#include <QString>
#include <QWidget>

namespace lumora {

class NoiseProfile;

// A four-line summary of a profile: clipping, the uniformity of each channel
// of its colour model, and the fine-tuning rating.
class ProfileInfoBox : public QWidget {
    Q_OBJECT
public:
    explicit ProfileInfoBox(QWidget* parent = nullptr);

    // The height of four text lines in the box's font.
    int heightHint() const;
    // Wide enough for both columns in the box's own font, so that the
    // dialog around it grows instead of the texts running into each other.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    // "not detected", or for instance "in R, B channels!".
    static QString clippingText(const NoiseProfile& profile);
    // Whole percent of a rating 0..1, halves up, as the box shows it.
    static QString percentText(float rating);

    const NoiseProfile* profile = nullptr;  // not owned

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Content widths of the left (clipping, uniformity) and the right
    // (fine-tuning) column.
    struct Columns {
        int left = 0;
        int right = 0;
    };
    Columns measureColumns(const QFontMetrics& fm) const;
};

}  // namespace lumora
