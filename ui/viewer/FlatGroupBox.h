#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace lumora {

// A group title followed by an etched horizontal line, in place of a group
// box frame. The line colours follow the colour theme.
class FlatGroupBox : public QWidget {
    Q_OBJECT
public:
    explicit FlatGroupBox(QWidget* parent = nullptr);

    QString title() const { return title_; }
    void setTitle(const QString& title);
    // Top margin: the font height with a title, 2 without.
    void updateTitleMargin();

    QColor darkLineColor;
    QColor lightLineColor;

public slots:
    void onStylistStyleChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
};

}  // namespace lumora
