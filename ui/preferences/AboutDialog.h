#pragma once

#include <QBrush>
#include <QDialog>
#include <QPixmap>
#include <memory>

class Ui_aboutDialog;

namespace lumora {

// The about box: a frameless window with the product logo, name and
// version, a link to the maker's home page, a link to the how-to page and
// OK; the build number is its tool tip.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent);
    ~AboutDialog() override;

    Ui_aboutDialog* form() const { return form_.get(); }

public slots:
    void copyrightLabelLinkActivated();
    void howToUseLabelLinkActivated();

private:
    std::unique_ptr<Ui_aboutDialog> form_;
    QPixmap logoPixmap;
    QPixmap bottomPixmap;
    QPixmap texturePixmap;
    QBrush textureBrush;
};

// "Build 3.6.0.0, 64-bit".
QString aboutBuildText();

}  // namespace lumora
