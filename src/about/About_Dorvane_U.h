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

    QLabel *Image1 = nullptr;
    QLabel *LabProductName = nullptr;
    QLabel *LabProductVersion = nullptr;
    QPushButton *sBitBtn2 = nullptr;
    TLinkLabel *Label7 = nullptr;
    TLinkLabel *Label3 = nullptr;
    QPushButton *BitBtn3 = nullptr;

    void FormCreate();
    void Label7Click();
    void Label3Click();
    void sBitBtn2Click();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// Shows a fresh About box modally over the window; true when closed with OK.
bool ShowAboutBox(QWidget *over);
