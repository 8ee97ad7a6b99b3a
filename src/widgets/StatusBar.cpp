#include "widgets/StatusBar.h"

#include <QLabel>

namespace {

// A panel asks for its set width but never forces the window to be wider:
// in a narrow window the last panels are cut, as on other desktops.
class StatusPanel : public QLabel
{
public:
    StatusPanel(const QString &text, int width, QWidget *parent) : QLabel(text, parent), m_width(width)
    {
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        setTextFormat(Qt::PlainText);
    }
    void setPanelWidth(int width)
    {
        m_width = width;
        refit();
    }
    // The set width, or more when the text needs it: a status text is never cut.
    void refit()
    {
        setMaximumWidth(shownWidth());
        updateGeometry();
    }
    int panelWidth() const { return m_width; }
    QSize sizeHint() const override { return {shownWidth(), QLabel::sizeHint().height()}; }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

private:
    int shownWidth() const
    {
        const int needed = fontMetrics().horizontalAdvance(text()) + 2 * frameWidth() + 2 * margin() + 4;
        return qMax(m_width, text().isEmpty() ? 0 : needed);
    }

    int m_width;
};

StatusPanel *asPanel(QLabel *label)
{
    return static_cast<StatusPanel *>(label);
}

} // namespace

TStatusBar::TStatusBar(QWidget *parent) : QStatusBar(parent)
{
    setSizeGripEnabled(true);
}

int TStatusBar::addPanel(const QString &text, int width)
{
    auto *panel = new StatusPanel(text, qMax(0, width), this);
    panel->setObjectName(QStringLiteral("Panel%1").arg(m_panels.size()));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setPanelWidth(qMax(0, width));
    addWidget(panel, 0);
    m_panels.push_back(panel);
    return int(m_panels.size()) - 1;
}

QString TStatusBar::panelText(int index) const
{
    return m_panels.at(size_t(index))->text();
}

void TStatusBar::setPanelText(int index, const QString &text)
{
    m_panels.at(size_t(index))->setText(text);
    asPanel(m_panels.at(size_t(index)))->refit();
}

int TStatusBar::panelWidth(int index) const
{
    // The panel's set width; the layout may show less of it in a narrow window.
    return asPanel(m_panels.at(size_t(index)))->panelWidth();
}

void TStatusBar::setPanelWidth(int index, int width)
{
    asPanel(m_panels.at(size_t(index)))->setPanelWidth(qMax(0, width));
}

void TStatusBar::setPanelToolTip(int index, const QString &text)
{
    m_panels.at(size_t(index))->setToolTip(text);
}

QString TStatusBar::panelToolTip(int index) const
{
    return m_panels.at(size_t(index))->toolTip();
}
