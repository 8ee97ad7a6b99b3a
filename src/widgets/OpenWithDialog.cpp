/*
 * Asks which application should open an item, and hands back the id of the one picked. The
 * constructor keeps the applications in m_apps and adds one list row for each in the same order,
 * so a row number is also an index into m_apps. Open, or activating a row, accepts the dialog; the
 * caller then reads chosenId.
 */
#include "widgets/OpenWithDialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TOpenWithDialog::TOpenWithDialog(const QString &what, const QString &typeName,
                                 std::vector<platform::DesktopApp> apps, QWidget *parent)
    : QDialog(parent), m_apps(std::move(apps))
{
    setObjectName(QStringLiteral("OpenWithDlg"));
    setWindowTitle(QStringLiteral("Open With"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("Open %1 (%2) with:").arg(what, typeName), this);
    label->setObjectName(QStringLiteral("LabOpenWith"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("ListApps"));
    m_list->setIconSize(QSize(24, 24));
    for (const platform::DesktopApp &app : m_apps) {
        // An icon may be given as an absolute file path or as a theme name; if neither yields an
        // image, the generic executable icon stands in.
        QIcon icon = QFileInfo(app.icon).isAbsolute() ? QIcon(app.icon) : QIcon::fromTheme(app.icon);
        if (icon.isNull())
            icon = QIcon::fromTheme(QStringLiteral("application-x-executable"));
        auto *item = new QListWidgetItem(icon, app.name, m_list);
        item->setToolTip(app.id);
    }
    layout->addWidget(m_list);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("ButtonsOpenWith"));
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Open"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemActivated, this, &QDialog::accept);
    auto enableOpen = [this, buttons] {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(m_list->currentRow() >= 0);
    };
    connect(m_list, &QListWidget::currentRowChanged, this, enableOpen);
    if (!m_apps.empty())
        m_list->setCurrentRow(0);
    // With no applications the current row never changes and no signal arrives, so this direct
    // call is what disables Open.
    enableOpen();
    // Every name whole, a few rows at least.
    m_list->setMinimumWidth(std::min(m_list->sizeHintForColumn(0) + 40, 600));
    // Room for 4 to 12 rows: 2 applications still get 4, while 30 get 12 and a scroll bar.
    m_list->setMinimumHeight(m_list->sizeHintForRow(0) * std::clamp(int(m_apps.size()), 4, 12) + 8);
}

QString TOpenWithDialog::chosenId() const
{
    const int row = m_list->currentRow();
    // With no row selected the current row is -1, and the result is an empty string.
    return row >= 0 && size_t(row) < m_apps.size() ? m_apps[size_t(row)].id : QString();
}
