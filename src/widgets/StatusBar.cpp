#include "widgets/StatusBar.h"

#include <QLabel>
#include <QMouseEvent>

#include <functional>

namespace {

// A panel asks for its set width, and gives up what its text does not need
// when the window is narrow; its text is never cut while the window can hold
// every panel's text.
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
    std::function<void()> doubleClicked;
    QSize sizeHint() const override { return {shownWidth(), QLabel::sizeHint().height()}; }
    QSize minimumSizeHint() const override { return {textWidth(), QLabel::minimumSizeHint().height()}; }

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        if (doubleClicked && event->button() == Qt::LeftButton)
            doubleClicked();
        QLabel::mouseDoubleClickEvent(event);
    }

private:
    int textWidth() const
    {
        return text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text()) + 2 * frameWidth() + 2 * margin() + 4;
    }
    int shownWidth() const { return qMax(m_width, textWidth()); }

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
    panel->doubleClicked = [this, index = int(m_panels.size())] { Q_EMIT panelDoubleClicked(index); };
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
