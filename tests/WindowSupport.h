#pragma once

// Driving the main window the way a user does, for the tests that need a server.

#include "TestSupport.h"

#include "app/MainForm_U.h"
#include "lob/Viewers.h"
#include "browse/SelectFields_U.h"

#include "widgets/CellPickers.h"
#include "widgets/DBGrid.h"
#include "widgets/Splitter.h"
#include "widgets/StatementProgress.h"

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QSplitterHandle>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QLabel>

#include <Qsci/qsciscintilla.h>

#include <memory>

// Selects a list entry and sends the activation that a click or a key gives.
inline void ChooseEntry(QComboBox *list, const QString &text)
{
    const int i = list->findText(text);
    QVERIFY2(i >= 0, qPrintable(text));
    list->setCurrentIndex(i);
    Q_EMIT list->activated(i);
}

// Types the test server's login into the window's fields, under another name
// for its host when one is given, through another port (a proxy's) when one is
// given, and clicks Connect.
inline void ConnectAs(TMainForm_F &w, const QString &host = {}, int port = 0)
{
    const TestServer s = TestServer::fromEnvironment();
    ctl<QLineEdit>(&w, "EditHost")->setText(host.isEmpty() ? s.host : host);
    ctl<QLineEdit>(&w, "EditUsername")->setText(s.user);
    ctl<QLineEdit>(&w, "EditPassword")->setText(s.password);
    ctl<QLineEdit>(&w, "EditPort")->setText(QString::number(port ? port : s.port));
    QTest::mouseClick(ctl<QPushButton>(&w, "BitBtnImport"), Qt::LeftButton);
}

// A shown window connected to the test server (through a proxy's port when one
// is given), with the database chosen when one is named.
inline std::unique_ptr<TMainForm_F> ConnectedWindow(const QString &database = {}, int port = 0)
{
    auto w = std::make_unique<TMainForm_F>();
    w->show();
    ConnectAs(*w, {}, port);
    if (!database.isEmpty())
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxDB"), database);
    return w;
}

// Chooses a table in field-selection mode and answers the dialog with a typed statement.
inline void OpenWithStatement(TMainForm_F &w, ScopedPrompter &answers, const QString &table, const QString &statement)
{
    ctl<QRadioButton>(&w, "RBHalvix")->setChecked(true);
    answers->onDialog = [statement](QDialog &dialog) {
        auto &d = static_cast<TSelectFields_F &>(dialog);
        ctl<QRadioButton>(&d, "RBQuery")->click();
        ctl<QsciScintilla>(&d, "MemoSQL")->setText(statement);
        ctl<QPushButton>(&d, "Btn_OK")->click();
        return d.result();
    };
    ChooseEntry(ctl<QComboBox>(&w, "ComboBoxTB"), table);
    answers->onDialog = nullptr;
}

// The grid's open cell editor.
inline QLineEdit *CellEditor(TMainForm_F &w)
{
    // The open editor of the current cell, not one closed and waiting to be deleted.
    TDBGrid *grid = ctl<TDBGrid>(&w, "KoGrid");
    return qobject_cast<QLineEdit *>(grid->indexWidget(grid->currentIndex()));
}

// Key presses that carry each character, any alphabet (surrogate pairs kept whole).
inline void TypeText(QWidget *target, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text.mid(i, n));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text.mid(i, n));
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
        i += n - 1;
    }
}

// Types into a grid cell the way a user does: F2, replace the text, Enter (which
// commits and moves on to the next cell, as Tab does).
inline void TypeIntoCell(TMainForm_F &w, int row, int column, const QString &text, bool enter = true)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the last editor is gone
    ctl<TDBGrid>(&w, "KoGrid")->setFocus();
    ctl<TDBGrid>(&w, "KoGrid")->setCurrentIndex(ctl<TDBGrid>(&w, "KoGrid")->model()->index(row, column));
    QTest::keyClick(ctl<TDBGrid>(&w, "KoGrid"), Qt::Key_F2);
    QLineEdit *e = CellEditor(w);
    QVERIFY(e);
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    TypeText(e, text);
    if (enter)
        QTest::keyClick(e, Qt::Key_Return);
    QCoreApplication::processEvents(); // the delegate commits on Enter from a queued call
}

// Offscreen, a popup that closes stays the active window, where a window manager
// gives the activation back to the window below it; done here, so that keys and
// shortcuts reach the window again.
inline void AfterPopup(QWidget *window)
{
    QCoreApplication::processEvents();
    if (QApplication::activeWindow() != window)
        QApplication::setActiveWindow(window);
}

// Chooses a value in an ENUM or SET cell's picker the way a user does: F2 drops
// an ENUM's list, the arrow keys walk to the name and Enter takes it; in a SET's
// list Space checks or clears each name. Enter then leaves the cell, as typing does.
inline void PickInCell(TMainForm_F &w, int row, int column, const QString &value, bool enter = true)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the last editor is gone
    TDBGrid *grid = ctl<TDBGrid>(&w, "KoGrid");
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(row, column));
    QTest::keyClick(grid, Qt::Key_F2);
    QWidget *editor = grid->indexWidget(grid->currentIndex());
    if (auto *list = qobject_cast<TEnumPicker *>(editor)) {
        QAbstractItemView *names = list->view();
        QVERIFY(names->isVisible());
        QTest::keyClick(names, Qt::Key_Home);
        while (names->currentIndex().data().toString() != value) {
            const int before = names->currentIndex().row();
            QTest::keyClick(names, Qt::Key_Down);
            QVERIFY2(names->currentIndex().row() != before, qPrintable(QStringLiteral("no name %1").arg(value)));
        }
        QTest::keyClick(names, Qt::Key_Return);
        QVERIFY(!names->isVisible());
        AfterPopup(&w);
    } else if (auto *set = qobject_cast<TSetPicker *>(editor)) {
        const QStringList wanted = value.isEmpty() ? QStringList() : value.split(u',');
        QTest::keyClick(set, Qt::Key_Home);
        for (int i = 0; i < set->count(); ++i) {
            if ((set->item(i)->checkState() == Qt::Checked) != wanted.contains(set->item(i)->text()))
                QTest::keyClick(set, Qt::Key_Space);
            QTest::keyClick(set, Qt::Key_Down);
        }
    } else {
        QFAIL("the cell opened no picker");
    }
    if (enter) {
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
}

// Drags the splitter's handle so that the viewer area would get `size`, without letting go.
inline void dragViewerTo(TSplitter *splitter, int size)
{
    QSplitterHandle *handle = splitter->handle(1);
    const bool horizontal = splitter->orientation() == Qt::Horizontal;
    const QPoint grab(2, 2);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(grab), QPointF(handle->mapToGlobal(grab)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &press);
    const QRect r = splitter->contentsRect();
    const int pos = (horizontal ? r.right() + 1 : r.bottom() + 1) - size - splitter->handleWidth();
    const QPoint target = horizontal ? QPoint(pos + grab.x(), grab.y()) : QPoint(grab.x(), pos + grab.y());
    const QPoint global = splitter->mapToGlobal(target);
    QMouseEvent move(QEvent::MouseMove, QPointF(handle->mapFromGlobal(global)), QPointF(global),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
}

inline void release(TSplitter *splitter)
{
    QSplitterHandle *handle = splitter->handle(1);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(handle->mapToGlobal(QPoint(2, 2))),
                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &up);
}

// Acts once, from inside the work's wait, as soon as the progress window shows and `ready` holds.
class WhenProgress
{
public:
    WhenProgress(TMainForm_F &w, std::function<bool(TStatementProgress &)> ready, std::function<void()> act)
        : m_progress(w.findChild<TStatementProgress *>(QStringLiteral("StatementProgress")))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, ready = std::move(ready), act = std::move(act)] {
            if (!m_progress->isVisible() || !ready(*m_progress))
                return;
            m_timer.stop();
            m_shown = ctl<QLabel>(m_progress, "LabelProgressWhat")->text();
            m_waiting = ctl<QLabel>(m_progress, "LabelProgressWaiting")->text();
            m_acted = true;
            act();
        });
        m_timer.start(20);
    }
    bool acted() const { return m_acted; }
    const QString &shown() const { return m_shown; }
    const QString &waiting() const { return m_waiting; }
    TStatementProgress *window() const { return m_progress; }

private:
    TStatementProgress *m_progress;
    QTimer m_timer;
    bool m_acted = false;
    QString m_shown, m_waiting;
};

inline bool always(TStatementProgress &) { return true; }
