/*
 * Fills the about box from a form: pictures, texts, tool tips, link handlers and a fixed size
 * computed from the visible panels. The constructor does nearly all the work, and its order
 * matters: the form is set up first, then its widgets are filled, and the box is placed once its
 * size is fixed. The two link slots just open the matching page.
 */
#include "ui/preferences/AboutDialog.h"

#include <QCoreApplication>
#include <QPalette>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QTextStream>

#include "app/HelpAndLinks.h"
#include "app/MakerContacts.h"
#include "app/WindowGeometry.h"
#include "ui/viewer/LinkLabel.h"
#include "ui/viewer/WidgetHelpers.h"
#include "ui_aboutDialog.h"

namespace lumora {

namespace {

const char kProductName[] = "Lumora";
const int kBuildNumber[] = {3, 6, 0, 0};

// The OK button keeps the classic look whatever the application style. The
// style is made on first use and kept as long as the Qt application lives:
// the plug-in may end its application and make a new one later, and a style
// must not outlive the application it was made in.
QStyle* classicButtonStyle() {
    // The QPointer turns null by itself when the application deletes the style as its child, so
    // the next call makes a new one.
    static QPointer<QStyle> style;
    if (style.isNull()) {
        style = QStyleFactory::create(QStringLiteral("Windows"));
        if (style != nullptr) style->setParent(QCoreApplication::instance());
    }
    return style.data();
}

void fillWithTexture(QWidget* panel, const QBrush& brush) {
    QPalette palette = panel->palette();
    // A brush set for one group alone would vanish when the window loses focus or is disabled, so
    // all three get it.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, QPalette::Window, brush);
    panel->setPalette(palette);
    // Without this the panel, being a child widget, would not paint its Window brush.
    panel->setAutoFillBackground(true);
}

}  // namespace

QString aboutBuildText() {
    QString number;
    QTextStream stream(&number);
    for (size_t part = 0; part < std::size(kBuildNumber); ++part) {
        if (part > 0) stream << '.';
        stream << kBuildNumber[part];
    }
    stream.flush();
    return AboutDialog::tr("Build") + QLatin1Char(' ') + number + QStringLiteral(", 64-bit");
}

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(dialogParent(parent, false)), form_(std::make_unique<Ui_aboutDialog>()) {
    form_->setupUi(this);
    form_->okButton->setToolTip(tr("Continue"));
    // setStyle takes no ownership, which suits a style shared by later boxes; if none could be
    // made, the button keeps the application's style.
    if (QStyle* style = classicButtonStyle()) form_->okButton->setStyle(style);
    setWindowFlags(Qt::SplashScreen);

    logoPixmap = QPixmap(QStringLiteral(":/ProductImages/Logo.png"));
    bottomPixmap = QPixmap(QStringLiteral(":/ProductImages/LogoBottom1.png"));
    texturePixmap = QPixmap(QStringLiteral(":/ProductImages/LogoBottom2.png"));
    textureBrush = QBrush(texturePixmap);
    form_->logoLabel->setPixmap(logoPixmap);
    form_->bottomLabel->setPixmap(bottomPixmap);
    fillWithTexture(form_->infoPanel, textureBrush);
    fillWithTexture(form_->linksPanel, textureBrush);

    form_->productNameLabel->setText(QLatin1String(kProductName) + QStringLiteral(" plug-in"));
    // This version text is typed apart from kBuildNumber, so a version change needs both.
    form_->productVersionLabel->setText(QStringLiteral("Version: 3.6.0  (64-bit)"));
    form_->copyrightLabel->setToolTip(QLatin1String(kMakerWebSite));
    setToolTip(aboutBuildText());
    form_->howToUseLabel->setText(tr("How to use") + QLatin1Char(' ') + kProductName);
    form_->howToUseLabel->setToolTip(tr("Quick start guide"));

    connect(form_->copyrightLabel, &QLabel::linkActivated, this,
            &AboutDialog::copyrightLabelLinkActivated);
    connect(form_->howToUseLabel, &QLabel::linkActivated, this,
            &AboutDialog::howToUseLabelLinkActivated);
    connect(form_->okButton, &QPushButton::clicked, this, &QDialog::accept);

    form_->bottomLabel->hide();
    // The visible parts only: the hidden strip adds nothing.
    setFixedSize(form_->logoLabel->minimumWidth(), form_->logoLabel->minimumHeight() +
                                                       form_->infoPanel->minimumHeight() +
                                                       form_->linksPanel->minimumHeight());
    // Placement needs the final size, so it follows setFixedSize.
    centerOnDesktop(this);
    keepOnScreen(this);
}

// Defined here because the header only declares Ui_aboutDialog, and unique_ptr needs the whole
// type to delete it.
AboutDialog::~AboutDialog() = default;

void AboutDialog::copyrightLabelLinkActivated() {
    openHomePage();
}

void AboutDialog::howToUseLabelLinkActivated() {
    openHowToPage();
}

}  // namespace lumora
