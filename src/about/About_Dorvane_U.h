#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class TLinkLabel;

// The About box: icon, product name and version read from the version
// data, the maker's links and a donation button.
class TAbout_Dorvane_F : public QDialog
{
    Q_OBJECT
public:
    explicit TAbout_Dorvane_F(QWidget *parent = nullptr);

    // Handlers, under their designed names.
    void FormCreate();
    void Label7Click();
    void Label3Click();
    void sBitBtn2Click();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QLabel *m_icon = nullptr;          // Image1
    QLabel *m_productName = nullptr;   // LabProductName
    QLabel *m_productVersion = nullptr; // LabProductVersion
    QPushButton *m_donate = nullptr;   // sBitBtn2: the donation button
    TLinkLabel *m_webLink = nullptr;   // Label7: the maker's web page
    TLinkLabel *m_mailLink = nullptr;  // Label3: the maker's mail address
    QPushButton *m_ok = nullptr;       // BitBtn3
};

// Shows a fresh About box modally over the window; true when closed with OK.
bool ShowAboutBox(QWidget *over);
