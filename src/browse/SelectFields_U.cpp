#include "browse/SelectFields_U.h"

#include "app/Application.h"
#include "app/MainForm_U.h"
#include "common/Prompter.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "platform/Sounds.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include <Qsci/qscilexersql.h>
#include <Qsci/qsciscintilla.h>

#include <cmath>
#include <memory>

QString SizeText(std::uint32_t n)
{
    if (n == 0)
        return {};
    if (n <= 1024)
        return QString::number(n);
    auto scaled = [](std::uint32_t value, double unit, const char *suffix) {
        const auto whole = qlonglong(std::llround(double(value) / unit)); // halves away from zero
        return QLocale().toString(whole) + u' ' + QLatin1String(suffix);
    };
    if (n <= 1048576u)
        return scaled(n, 1024.0, "KB");
    if (n <= 1073741824u)
        return scaled(n, 1048576.0, "MB");
    return scaled(n, 1073741824.0, "GB");
}

QString DefaultText(const QString &value, bool isNull)
{
    // MariaDB reports "no default" of a nullable column as the text NULL and
    // quotes string literals; MySQL gives the bare value.
    if (isNull || value == u"NULL")
        return {};
    if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\'')) {
        QString inner = value.mid(1, value.size() - 2);
        inner.replace(QStringLiteral("''"), QStringLiteral("'"));
        return inner;
    }
    return value;
}

TSelectFields_F::TSelectFields_F(dac::Connection *connection, dac::Query *mainQuery, dac::Table *table,
                                 QWidget *parent)
    : QDialog(parent), m_connection(connection), m_mainQuery(mainQuery), m_table(table)
{
    setObjectName(QStringLiteral("SelectFields_F"));
    setWindowTitle(QStringLiteral("Select Fields"));
    setFixedSize(534, 414);
    QFont designed = font();
    designed.setPointSize(8);
    setFont(designed);

    GBFields = new QGroupBox(this);
    GBFields->setObjectName(QStringLiteral("GBFields"));
    GBFields->setGeometry(15, 16, 506, 161);
    ListView1 = new QTableWidget(0, 5, GBFields);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setGeometry(16, 23, 385, 121);
    ListView1->setHorizontalHeaderLabels({"Fields", "Type", "Size", "Null", "Default"});
    const int widths[] = {105, 70, 45, 35, 100};
    for (int c = 0; c < 5; ++c)
        ListView1->setColumnWidth(c, widths[c]);
    ListView1->verticalHeader()->hide();
    ListView1->verticalHeader()->setDefaultSectionSize(18);
    ListView1->horizontalHeader()->setSectionsClickable(false);
    ListView1->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ListView1->setShowGrid(true);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    Btn_Check = new QPushButton(QStringLiteral("Check &All"), GBFields);
    Btn_Check->setObjectName(QStringLiteral("Btn_Check"));
    Btn_Check->setGeometry(416, 80, 75, 25);
    Btn_Check->setAutoDefault(false);
    Btn_UnCheck = new QPushButton(QStringLiteral("&UnCheck All"), GBFields);
    Btn_UnCheck->setObjectName(QStringLiteral("Btn_UnCheck"));
    Btn_UnCheck->setGeometry(416, 111, 75, 25);
    Btn_UnCheck->setAutoDefault(false);

    GBQuery = new QGroupBox(this);
    GBQuery->setObjectName(QStringLiteral("GBQuery"));
    GBQuery->setGeometry(15, 183, 506, 148);
    GBQuery->setEnabled(false);
    MemoSQL = new QsciScintilla(GBQuery);
    MemoSQL->setObjectName(QStringLiteral("MemoSQL"));
    MemoSQL->setGeometry(3, 23, 500, 113);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(10);
    auto *lexer = new QsciLexerSQL(MemoSQL);
    lexer->setDefaultFont(mono);
    lexer->setFont(mono);
    MemoSQL->setLexer(lexer);
    QFont gutter = mono;
    gutter.setPointSize(8);
    MemoSQL->setMarginsFont(gutter);
    MemoSQL->setMarginType(0, QsciScintilla::NumberMargin);
    MemoSQL->setMarginWidth(0, QStringLiteral("000"));
    MemoSQL->setWrapMode(QsciScintilla::WrapWord);
    MemoSQL->setWrapVisualFlags(QsciScintilla::WrapFlagNone);
    MemoSQL->setAutoIndent(true);
    MemoSQL->setIndentationsUseTabs(false);
    MemoSQL->setTabIndents(true);
    MemoSQL->setBackspaceUnindents(true);
    MemoSQL->SendScintilla(QsciScintillaBase::SCI_SETHSCROLLBAR, 0L);
    MemoSQL->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MemoSQL->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The editor consumes Return and Escape itself; the dialog's buttons take them here.
    MemoSQL->installEventFilter(this);
    MemoSQL->viewport()->installEventFilter(this);

    RBFields = new QRadioButton(QStringLiteral("Select Fields"), this);
    RBFields->setObjectName(QStringLiteral("RBFields"));
    RBFields->setGeometry(31, 16, 82, 17);
    RBFields->adjustSize();
    RBFields->setChecked(true);
    RBFields->setAutoFillBackground(true);
    RBFields->raise();
    RBQuery = new QRadioButton(QStringLiteral("Send Query"), this);
    RBQuery->setObjectName(QStringLiteral("RBQuery"));
    RBQuery->setGeometry(31, 183, 82, 17);
    RBQuery->adjustSize();
    RBQuery->setAutoFillBackground(true);
    RBQuery->raise();

    Btn_OK = new QPushButton(QStringLiteral("&OK"), this);
    Btn_OK->setObjectName(QStringLiteral("Btn_OK"));
    Btn_OK->setGeometry(184, 357, 75, 25);
    Btn_OK->setDefault(true);
    Btn_Cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    Btn_Cancel->setObjectName(QStringLiteral("Btn_Cancel"));
    Btn_Cancel->setGeometry(280, 357, 75, 25);
    Btn_Cancel->setAutoDefault(false);

    MyQuery = new dac::Query(connection, this);
    MyQuery->setObjectName(QStringLiteral("MyQuery"));

    connect(Btn_OK, &QPushButton::clicked, this, [this] { Btn_OKClick(); });
    connect(Btn_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(Btn_Check, &QPushButton::clicked, this, [this] { Guarded([this] { Btn_CheckClick(); }); });
    connect(Btn_UnCheck, &QPushButton::clicked, this, [this] { Guarded([this] { Btn_UnCheckClick(); }); });
    connect(RBQuery, &QRadioButton::clicked, this, [this] { RBQueryClick(); });
    connect(RBFields, &QRadioButton::clicked, this, [this] { RBQueryClick(); });
    connect(ListView1, &QTableWidget::itemChanged, this,
            [this](QTableWidgetItem *item) { Guarded([&] { ListView1ItemChecked(item); }); });

    Guarded([this] { FormCreate(); });
}

void TSelectFields_F::FormCreate()
{
    struct CloseAfter { dac::Query *q; ~CloseAfter() { q->Close(); } } closer{MyQuery};
    MyQuery->SetSQL(QStringLiteral(
        "SELECT COLUMN_NAME, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, IS_NULLABLE, COLUMN_DEFAULT "
        "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?"));
    MyQuery->Params = {m_connection->Database(), m_table->TableName()};
    MyQuery->Execute();
    const QColor blue(Qt::blue);
    MyQuery->First();
    while (MyQuery->Active() && !MyQuery->IsEmpty() && !MyQuery->Eof()) {
        const QString type = MyQuery->FieldByName(QStringLiteral("DATA_TYPE"))->AsString();
        // The length is read as 32 bits and taken unsigned, so 4294967295 stays itself.
        const dac::Field *length = MyQuery->FieldByName(QStringLiteral("CHARACTER_MAXIMUM_LENGTH"));
        const auto n = std::uint32_t(length->IsNull() ? 0 : length->AsString().toLongLong());
        const dac::Field *def = MyQuery->FieldByName(QStringLiteral("COLUMN_DEFAULT"));
        const QStringList cells = {MyQuery->FieldByName(QStringLiteral("COLUMN_NAME"))->AsString(), type,
                                   SizeText(n), MyQuery->FieldByName(QStringLiteral("IS_NULLABLE"))->AsString(),
                                   DefaultText(def->AsString(), def->IsNull())};
        const int row = ListView1->rowCount();
        ListView1->insertRow(row);
        for (int c = 0; c < 5; ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | (c == 0 ? Qt::ItemIsUserCheckable : Qt::NoItemFlags));
            if (type == u"timestamp")
                item->setForeground(blue); // timestamp entries are drawn in blue
            if (c == 0)
                item->setCheckState(type == u"timestamp" ? Qt::Unchecked : Qt::Checked);
            ListView1->setItem(row, c, item);
        }
        MyQuery->Next();
    }
}

bool TSelectFields_F::IsTimestampEntry(int row) const
{
    const QTableWidgetItem *type = ListView1->item(row, 1);
    return type && type->text() == u"timestamp";
}

void TSelectFields_F::ListView1ItemChecked(QTableWidgetItem *item)
{
    if (!isVisible() || item->column() != 0)
        return;
    // itemChanged also fires for other changes: act on the tick only.
    const bool ticked = item->checkState() == Qt::Checked;
    if (item->data(Qt::UserRole).isValid() && item->data(Qt::UserRole).toBool() == ticked)
        return;
    item->setData(Qt::UserRole, ticked);
    if (!ticked || !IsTimestampEntry(item->row()))
        return;
    QString name = item->text();
    for (QChar &c : name)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    platform::playSound(platform::SoundKind::Information);
    prompter().message(this, QMessageBox::Information, QStringLiteral("Information"),
                       u'"' + name + QStringLiteral("\" is timestamp field, ")
                           + QStringLiteral("we don't suggest to querying this field to customize traffic."),
                       QMessageBox::Ok, QMessageBox::Ok);
}

void TSelectFields_F::setAllTicks(bool ticked)
{
    for (int row = 0; row < ListView1->rowCount(); ++row)
        ListView1->item(row, 0)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

void TSelectFields_F::Btn_CheckClick() { setAllTicks(true); }
void TSelectFields_F::Btn_UnCheckClick() { setAllTicks(false); }

void TSelectFields_F::RBQueryClick()
{
    GBQuery->setEnabled(RBQuery->isChecked());
    GBFields->setEnabled(RBFields->isChecked());
    if (RBQuery->isChecked())
        MemoSQL->setFocus();
}

void TSelectFields_F::Btn_OKClick()
{
    int result = QDialog::Accepted;
    try {
        m_mainQuery->UpdateAllFields = false;
        QString statement;
        bool stop = false;
        if (RBFields->isChecked()) {
            QStringList columns;
            for (int row = 0; row < ListView1->rowCount(); ++row) {
                if (ListView1->item(row, 0)->checkState() != Qt::Checked)
                    continue;
                columns << dac::QuoteIdent(ListView1->item(row, 0)->text());
                if (IsTimestampEntry(row))
                    m_mainQuery->UpdateAllFields = true;
            }
            if (columns.isEmpty()) {
                result = QDialog::Rejected;
                stop = true; // the main query stays as it was
            } else {
                statement = QStringLiteral("SELECT %1 FROM %2")
                                .arg(columns.join(QStringLiteral(", ")), dac::QuoteIdent(m_table->TableName()));
            }
        } else {
            statement = MemoSQL->text();
            if (statement.isEmpty())
                result = QDialog::Rejected;
        }
        if (!stop)
            m_mainQuery->SetSQL(statement);
    } catch (...) {
        // Dropped without a message: the dialog ends with the result in force.
    }
    done(result);
}

bool TSelectFields_F::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == MemoSQL || watched == MemoSQL->viewport()) && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            Btn_OK->click();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            Btn_Cancel->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool TMainForm_F::ShowSelectFields()
{
    auto dialog = std::make_unique<TSelectFields_F>(KoConnection, KoQuery, KoTable);
    return prompter().execDialog(*dialog) == QDialog::Accepted;
}
