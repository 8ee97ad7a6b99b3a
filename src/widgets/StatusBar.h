#pragma once

#include <QStatusBar>

#include <vector>

class QLabel;

// A status bar of fixed-width text panels, addressed by index.
class TStatusBar : public QStatusBar
{
    Q_OBJECT
public:
    explicit TStatusBar(QWidget *parent = nullptr);

    int addPanel(const QString &text, int width);
    int panelCount() const { return int(m_panels.size()); }
    QString panelText(int index) const;
    void setPanelText(int index, const QString &text);
    void setPanelToolTip(int index, const QString &text);
    QString panelToolTip(int index) const;
    int panelWidth(int index) const;
    void setPanelWidth(int index, int width);

Q_SIGNALS:
    void panelDoubleClicked(int index);

private:
    std::vector<QLabel *> m_panels;
};
