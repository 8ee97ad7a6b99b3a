#pragma once

#include <QMainWindow>

class QGroupBox;
class QPushButton;
class QTimer;
class TBrowser;
class TColumnFiles;
class TConnectionPanel;
class TLobViewers;
class TStatementProgress;
class TSplitter;
class TStatusBar;

namespace dac {
class Connection;
class DataSource;
class Query;
class Table;
} // namespace dac

// The main window: makes the data components and the subsystems (connection
// panel, browsing, large-object viewers), places them and wires them together.
class TMainForm_F : public QMainWindow
{
    Q_OBJECT
public:
    explicit TMainForm_F(QWidget *parent = nullptr);
    ~TMainForm_F() override;

    // The data components, shared by the subsystems for the whole run.
    dac::Connection *connection() const { return m_connection; }
    dac::Query *query() const { return m_query; }
    dac::Table *table() const { return m_table; }
    dac::DataSource *dataSource() const { return m_dataSource; }

    TConnectionPanel *connectionPanel() const { return m_connectionPanel; }
    TBrowser *browser() const { return m_browser; }
    TLobViewers *viewers() const { return m_viewers; }

    // The window's own handlers, under their designed names.
    void FormCreate();
    void FormDestroy();
    void FormResize();
    void Timer1Timer();
    bool Splitter1CanResize(TSplitter *sender, int newSize);
    void BitBtnAboutClick();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    dac::Connection *m_connection = nullptr; // KoConnection
    dac::Table *m_table = nullptr;           // KoTable
    dac::Query *m_query = nullptr;           // KoQuery
    dac::DataSource *m_dataSource = nullptr; // DataSource1
    QTimer *m_memoryTimer = nullptr;         // Timer1
    QPushButton *m_aboutButton = nullptr;    // BitBtnAbout
    TSplitter *m_pictureSplitter = nullptr;  // Splitter1: grid | pictures
    TSplitter *m_textSplitter = nullptr;     // Splitter2: above | texts
    TStatusBar *m_statusBar = nullptr;       // StatusBar1
    TConnectionPanel *m_connectionPanel = nullptr;
    TBrowser *m_browser = nullptr;
    TLobViewers *m_viewers = nullptr;
    TColumnFiles *m_columnFiles = nullptr;
    TStatementProgress *m_progress = nullptr;
    bool m_closeWhenIdle = false; // closing was asked for during work
};
