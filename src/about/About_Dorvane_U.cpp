/*
 * Builds the modal About box in code at fixed positions, shows the product name and version, and
 * opens web, mail and donation targets through the desktop's handlers. The constructor creates the
 * controls, widens those whose content needs more room, connects the clicks and finally has
 * FormCreate fill in the version texts. ShowAboutBox owns the dialog for one showing and turns its
 * result into a bool.
 */
#include "about/About_Dorvane_U.h"

#include "about/VersionInfo.h"
#include "widgets/AppIcon.h"
#include "widgets/DesignedForm.h"
#include "widgets/Failures.h"
#include "widgets/Prompter.h"
#include "widgets/LinkLabel.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include <memory>

namespace {
// A control wider than its designed width when its content needs it, centred in the box.
void centreToFit(QWidget *control, int needed)
{
    // A control that already fits keeps its designed position and is not centred.
    if (needed <= control->width())
        return;
    // Leaves at least 2 pixels free on each side. In the 220 wide box, a needed width of 162 gives
    // x = (220 - 162) / 2 = 29, while a needed width of 300 is cut to 216 and starts at x = 2.
    const int width = qMin(needed, control->parentWidget()->width() - 4);
    control->setGeometry((control->parentWidget()->width() - width) / 2, control->y(), width, control->height());
}
} // namespace

TAbout_Dorvane_F::TAbout_Dorvane_F(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("About_Dorvane_F"));
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    // Set before any control is placed, because centreToFit reads the parent's width.
    setFixedSize(220, 259);
    UseDesignedFont(this);

    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("Image1"));
    m_icon->setGeometry(24, 32, 32, 32);
    m_icon->setPixmap(AppIcon().pixmap(32, 32));

    m_productName = new QLabel(this);
    m_productName->setObjectName(QStringLiteral("LabProductName"));
    m_productName->setGeometry(72, 32, 128, 19);
    QFont nameFont = m_productName->font();
    nameFont.setPixelSize(16);
    nameFont.setBold(true);
    m_productName->setFont(nameFont);

    m_productVersion = new QLabel(this);
    m_productVersion->setObjectName(QStringLiteral("LabProductVersion"));
    m_productVersion->setGeometry(72, 56, 128, 13);

    m_ok = new QPushButton(QStringLiteral("&OK"), this);
    m_ok->setObjectName(QStringLiteral("BitBtn3"));
    m_ok->setGeometry(56, 216, 105, 25);
    m_ok->setDefault(true);
    FitCaption(m_ok);

    m_donate = new QPushButton(this);
    m_donate->setObjectName(QStringLiteral("sBitBtn2"));
    m_donate->setGeometry(56, 88, 113, 57);
    // Without this the button would become the default one while it has focus, and Enter would
    // open the donation page instead of pressing OK.
    m_donate->setAutoDefault(false);
    const QPixmap donate = DonationPicture();
    m_donate->setIcon(donate);
    m_donate->setIconSize(donate.size());
    centreToFit(m_donate, donate.width() + 12);

    m_webLink = new TLinkLabel(QStringLiteral(DORVANE_MAKER_WEB), this);
    m_webLink->setObjectName(QStringLiteral("Label7"));
    m_webLink->setGeometry(36, 161, 152, 16);
    m_webLink->setAlignment(Qt::AlignCenter);
    centreToFit(m_webLink, m_webLink->fontMetrics().horizontalAdvance(m_webLink->text()) + 4);
    m_mailLink = new TLinkLabel(QStringLiteral(DORVANE_MAKER_MAIL), this);
    m_mailLink->setObjectName(QStringLiteral("Label3"));
    m_mailLink->setGeometry(52, 185, 114, 16);
    m_mailLink->setAlignment(Qt::AlignCenter);
    centreToFit(m_mailLink, m_mailLink->fontMetrics().horizontalAdvance(m_mailLink->text()) + 4);

    setTabOrder(m_ok, m_donate);

    // Turns a member handler into a slot that runs inside Guarded. The lambda copies the member
    // pointer, since it outlives this call. OK needs no wrapper, as it goes straight to accept.
    auto guard = [this](void (TAbout_Dorvane_F::*handler)()) {
        return [this, handler] { Guarded([&] { (this->*handler)(); }); };
    };
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_donate, &QPushButton::clicked, this, guard(&TAbout_Dorvane_F::sBitBtn2Click));
    connect(m_webLink, &TLinkLabel::clicked, this, guard(&TAbout_Dorvane_F::Label7Click));
    connect(m_mailLink, &TLinkLabel::clicked, this, guard(&TAbout_Dorvane_F::Label3Click));

    // Comes after the labels are created, because it writes into them.
    FormCreate();
    m_ok->setFocus();
}

void TAbout_Dorvane_F::FormCreate()
{
    TVersionInfos name;
    GetVersionInfos(name);
    m_productName->setText(name.ProductName);
    TVersionInfos version;
    GetVersionInfos(version);
    m_productVersion->setText(QStringLiteral("Version: ") + version.ShortVersion);
}

void TAbout_Dorvane_F::keyPressEvent(QKeyEvent *event)
{
    // No cancel button: Escape does nothing.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // QDialog would reject the box on Escape, so the base class must not see the key.
        // Accepting the event also keeps it from travelling on to the parent widget. Other keys
        // reach QDialog, which lets Enter press the default button.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// A link that cannot be opened is not reported; the box stays open.
void TAbout_Dorvane_F::Label7Click()
{
    QDesktopServices::openUrl(QUrl(m_webLink->text()));
}

void TAbout_Dorvane_F::Label3Click()
{
    // The label's visible text doubles as the address, so changing the caption also changes where
    // the mail goes.
    QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + m_mailLink->text()));
}

void TAbout_Dorvane_F::sBitBtn2Click()
{
    QDesktopServices::openUrl(QUrl(QStringLiteral(DORVANE_DONATE_URL)));
}

// Returns true when the box was accepted, as OK does, and false when it was closed from the title
// bar. The unique_ptr destroys the box on return, even though it has a parent; its destructor
// removes it from that parent, so it is not deleted twice.
bool ShowAboutBox(QWidget *over)
{
    auto box = std::make_unique<TAbout_Dorvane_F>(over);
    box->setModal(true);
    return prompter().execDialog(*box) == QDialog::Accepted;
}
