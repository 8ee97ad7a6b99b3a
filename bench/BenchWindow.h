#pragma once

// The window's steps the window benchmarks share: a prompter that answers the
// column dialog with a typed statement, and a window connected to the benchmark
// server with its database chosen, in field selection.

#include "BenchServer.h"
#include "Controls.h"

#include "app/Application.h"
#include "app/MainForm_U.h"
#include "widgets/Prompter.h"

#include <Qsci/qsciscintilla.h>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// Window children run offscreen; the platform's notices about what it cannot do are dropped.
inline void prepareOffscreen()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

// Answers the column dialog as a user would, and notes any message: with `sql`
// typed, or without one with every column ticked but `untick`.
class StatementPrompter : public Prompter
{
public:
    QString sql;
    QString untick;
    QStringList messages;
    int execDialog(QDialog &dialog) override
    {
        if (sql.isEmpty()) {
            auto *list = ctl<QTableWidget>(&dialog, "ListView1");
            for (int row = 0; row < list->rowCount(); ++row)
                list->item(row, 0)->setCheckState(list->item(row, 0)->text() == untick ? Qt::Unchecked
                                                                                        : Qt::Checked);
        } else {
            ctl<QRadioButton>(&dialog, "RBQuery")->click();
            ctl<QsciScintilla>(&dialog, "MemoSQL")->setText(sql);
        }
        ctl<QPushButton>(&dialog, "Btn_OK")->click();
        return dialog.result();
    }
    QMessageBox::StandardButton message(QWidget *, QMessageBox::Icon, const QString &, const QString &text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        messages << text;
        return QMessageBox::Ok;
    }
    // Stops the run with what the window said during `step`.
    void expectNoMessage(const char *step) const
    {
        if (!messages.isEmpty())
            throw std::runtime_error(std::string(step) + ": the window said "
                                     + messages.join(QStringLiteral(" | ")).toStdString());
    }
};

// The main of a benchmark whose cases are windows: "--case MODE" runs `runCase(MODE)`
// offscreen in the window's application, anything else `runParent(argc, argv)`.
// A failure is printed under the benchmark's name and ends it with 1.
inline int windowMain(const char *name, int argc, char **argv, const std::function<int(const std::string &)> &runCase,
                      const std::function<int(int, char **)> &runParent)
{
    try {
        if (argc == 3 && std::string(argv[1]) == "--case") {
            prepareOffscreen();
            DorvaneApplication app(argc, argv);
            return runCase(argv[2]);
        }
        QCoreApplication app(argc, argv);
        return runParent(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

// Shows the window, connects it, chooses the benchmark database and field selection.
inline void connectWindow(TMainForm_F &w, const ServerSettings &s)
{
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        throw std::runtime_error("window not exposed");
    ctl<QLineEdit>(&w, "EditHost")->setText(QString::fromStdString(s.host));
    ctl<QLineEdit>(&w, "EditUsername")->setText(QString::fromStdString(s.user));
    ctl<QLineEdit>(&w, "EditPassword")->setText(QString::fromStdString(s.password));
    ctl<QLineEdit>(&w, "EditPort")->setText(QString::number(s.port));
    QTest::mouseClick(ctl<QPushButton>(&w, "BitBtnImport"), Qt::LeftButton);
    auto *databases = ctl<QComboBox>(&w, "ComboBoxDB");
    databases->setCurrentIndex(databases->findText(QLatin1String(kDatabase)));
    Q_EMIT databases->activated(databases->currentIndex());
    ctl<QRadioButton>(&w, "RBHalvix")->click();
    QCoreApplication::processEvents();
}

// Chooses `table` in the table list, as a click on it does.
inline void chooseTable(TMainForm_F &w, const QString &table)
{
    auto *tables = ctl<QComboBox>(&w, "ComboBoxTB");
    tables->setCurrentIndex(tables->findText(table));
    Q_EMIT tables->activated(tables->currentIndex());
}

// Milliseconds from choosing `table` to the grid's first paint and then `paint`'s
// (the viewers the open shows).
inline double openTable(TMainForm_F &w, const QString &table, const std::function<void()> &paint)
{
    const double t0 = nowMs();
    chooseTable(w, table);
    QCoreApplication::processEvents();
    ctl<QAbstractItemView>(&w, "KoGrid")->viewport()->grab();
    paint();
    return nowMs() - t0;
}

// The median of `moves` moves through the grid to the row `rowOf(i)`, each until
// `paint` has painted what the record shows.
inline double medianMove(TMainForm_F &w, int moves, const std::function<int(int i, int rows)> &rowOf,
                         const std::function<void()> &paint)
{
    auto *grid = ctl<QAbstractItemView>(&w, "KoGrid");
    const int rows = grid->model()->rowCount();
    std::vector<double> times;
    for (int i = 1; i <= moves; ++i) {
        const double m0 = nowMs();
        grid->setCurrentIndex(grid->model()->index(rowOf(i, rows), 0));
        QCoreApplication::processEvents();
        paint();
        times.push_back(nowMs() - m0);
    }
    return median(times);
}

} // namespace bench
