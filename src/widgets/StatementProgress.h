#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>
#include <vector>

class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace dac {
class Connection;
}

// The window that shows what the session is doing while the server works, with
// Cancel. It appears only when the work lasts; meanwhile it keeps the user's
// input away from the rest of the program (Esc cancels), so that nothing
// starts another statement on the busy session. It is not modal: the main
// window can still be asked to close, which cancels the work first.
class TStatementProgress : public QDialog
{
    Q_OBJECT
public:
    // How long work runs before the window shows.
    static constexpr int kShowAfterMs = 500;

    TStatementProgress(dac::Connection *connection, QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void started();
    void finished();
    void tick();
    void refresh();
    void cancel();
    // Keys typed while the work ran go to their widgets, in order, once it has ended.
    void replayKeys();

    dac::Connection *m_connection;
    QLabel *m_what;      // LabelProgressWhat
    QLabel *m_amount;    // LabelProgressAmount
    QLabel *m_waiting;   // LabelProgressWaiting
    QProgressBar *m_bar; // ProgressBarStatement
    QPushButton *m_cancel; // ButtonCancelStatement
    QTimer *m_timer;
    bool m_filtering = false;
    struct KeptKey
    {
        QPointer<QObject> target;
        std::unique_ptr<QKeyEvent> event;
    };
    std::vector<KeptKey> m_keys;
    QPointer<QWidget> m_activeBefore; // the window and widget the user was in when this showed
    QPointer<QWidget> m_focusBefore;
};

// Sizes as the tool shows them: "512 bytes", "3.4 MiB".
QString ByteSizeText(qint64 bytes);
