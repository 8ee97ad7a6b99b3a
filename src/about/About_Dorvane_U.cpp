#include "about/About_Dorvane_U.h"

#include "about/VersionInfo.h"
#include "app/AppIcon.h"
#include "app/Application.h"
#include "common/Prompter.h"
#include "widgets/LinkLabel.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include <memory>

TAbout_Dorvane_F::TAbout_Dorvane_F(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("About_Dorvane_F"));
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setFixedSize(220, 259);
    QFont designed = font();
    designed.setPointSize(8);
    setFont(designed);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(24, 32, 32, 32);
    Image1->setPixmap(AppIcon().pixmap(32, 32));

    LabProductName = new QLabel(this);
    LabProductName->setObjectName(QStringLiteral("LabProductName"));
    LabProductName->setGeometry(72, 32, 128, 19);
    QFont nameFont = LabProductName->font();
    nameFont.setPixelSize(16);
    nameFont.setBold(true);
    LabProductName->setFont(nameFont);

    LabProductVersion = new QLabel(this);
    LabProductVersion->setObjectName(QStringLiteral("LabProductVersion"));
    LabProductVersion->setGeometry(72, 56, 128, 13);

    BitBtn3 = new QPushButton(QStringLiteral("&OK"), this);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    BitBtn3->setGeometry(56, 216, 105, 25);
    BitBtn3->setDefault(true);

    sBitBtn2 = new QPushButton(this);
    sBitBtn2->setObjectName(QStringLiteral("sBitBtn2"));
    sBitBtn2->setGeometry(56, 88, 113, 57);
    sBitBtn2->setAutoDefault(false);
    const QPixmap donate = DonationPicture();
    sBitBtn2->setIcon(donate);
    sBitBtn2->setIconSize(donate.size());

    Label7 = new TLinkLabel(QStringLiteral(DORVANE_MAKER_WEB), this);
    Label7->setObjectName(QStringLiteral("Label7"));
    Label7->setGeometry(36, 161, 152, 16);
    Label7->setAlignment(Qt::AlignCenter);
    Label3 = new TLinkLabel(QStringLiteral(DORVANE_MAKER_MAIL), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setGeometry(52, 185, 114, 16);
    Label3->setAlignment(Qt::AlignCenter);

    setTabOrder(BitBtn3, sBitBtn2);

    auto guard = [this](void (TAbout_Dorvane_F::*handler)()) {
        return [this, handler] { Guarded([&] { (this->*handler)(); }); };
    };
    connect(BitBtn3, &QPushButton::clicked, this, &QDialog::accept);
    connect(sBitBtn2, &QPushButton::clicked, this, guard(&TAbout_Dorvane_F::sBitBtn2Click));
    connect(Label7, &TLinkLabel::clicked, this, guard(&TAbout_Dorvane_F::Label7Click));
    connect(Label3, &TLinkLabel::clicked, this, guard(&TAbout_Dorvane_F::Label3Click));

    FormCreate();
    BitBtn3->setFocus();
}

void TAbout_Dorvane_F::FormCreate()
{
    TVersionInfos name;
    GetVersionInfos(name);
    LabProductName->setText(name.ProductName);
    TVersionInfos version;
    GetVersionInfos(version);
    LabProductVersion->setText(QStringLiteral("Version: ") + version.ShortVersion);
}

void TAbout_Dorvane_F::keyPressEvent(QKeyEvent *event)
{
    // No cancel button: Escape does nothing.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// A link that cannot be opened is not reported; the box stays open.
void TAbout_Dorvane_F::Label7Click()
{
    QDesktopServices::openUrl(QUrl(Label7->text()));
}

void TAbout_Dorvane_F::Label3Click()
{
    QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + Label3->text()));
}

void TAbout_Dorvane_F::sBitBtn2Click()
{
    QDesktopServices::openUrl(QUrl(QStringLiteral(DORVANE_DONATE_URL)));
}

bool ShowAboutBox(QWidget *over)
{
    auto box = std::make_unique<TAbout_Dorvane_F>(over);
    box->setModal(true);
    return prompter().execDialog(*box) == QDialog::Accepted;
}
