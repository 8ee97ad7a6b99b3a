#pragma once

#include <QMainWindow>

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTimer;
class QTabWidget;
class TDBGrid;
class THtmlView;
class TPictureControl;
class TDBNavigator;
class TFileDialog;
class TSplitter;
class TStatusBar;

class DatabaseError;

namespace dac {
class Field;
enum class DataAction;
enum class UpdateAction;
enum class ConnLostCause;
enum class RetryMode;
class Connection;
class DataSource;
class Query;
class Table;
} // namespace dac

// Width of each text panel: an equal share of the screen, at least 340.
int TextPanelWidth(int screenWidth, int panels);
// The HTML view's page: blank, or the given HTML.
void ClearBrowser(THtmlView *view);
void EnsureBrowserDocument(THtmlView *view);
void WriteBrowserHtml(THtmlView *view, const QString &html);

// The main window: owns every control and component for the whole run.
// Handlers are grouped by subsystem in the folders next to this one.
class TMainForm_F : public QMainWindow
{
    Q_OBJECT
public:
    explicit TMainForm_F(QWidget *parent = nullptr);
    ~TMainForm_F() override;

    // Connection panel
    QGroupBox *GroupBox1 = nullptr;
    QPushButton *BitBtnImport = nullptr;
    QPushButton *BitBtnAbout = nullptr;
    QLineEdit *EditHost = nullptr;
    QLineEdit *EditUsername = nullptr;
    QLineEdit *EditPassword = nullptr;
    QLineEdit *EditPort = nullptr;
    QComboBox *ComboBoxDB = nullptr;
    QComboBox *ComboBoxTB = nullptr;
    QRadioButton *RBDorvane = nullptr;
    QRadioButton *RBHalvix = nullptr;
    QWidget *Panel3 = nullptr;
    TDBNavigator *DBNavig = nullptr;

    // Data area
    QWidget *Panel2 = nullptr;
    TSplitter *Splitter1 = nullptr;
    TSplitter *Splitter2 = nullptr;
    TDBGrid *KoGrid = nullptr;
    QScrollArea *BlobScrollBox = nullptr;
    QScrollArea *MemoScrollBox = nullptr;
    TStatusBar *StatusBar1 = nullptr;

    // Non-visual components
    dac::Connection *KoConnection = nullptr;
    dac::Query *KoQuery = nullptr;
    dac::Table *KoTable = nullptr;
    dac::DataSource *DataSource1 = nullptr;
    QTimer *Timer1 = nullptr;
    QMenu *PopupMenuBlob = nullptr;
    QAction *OpenFile1 = nullptr;
    QAction *LoadBlob1 = nullptr;
    QAction *SaveBlob1 = nullptr;
    QAction *Clear1 = nullptr;
    QAction *Properties1 = nullptr;
    TFileDialog *OpenDlg = nullptr;
    TFileDialog *SaveDlg = nullptr;

    // Sizes the viewer areas open to; changed only by the splitters, only to positive values.
    int RememberedBlobWidth = 180;
    int RememberedMemoHeight = 180;

    // Shell (app/)
    void FormCreate();
    void FormDestroy();
    void FormResize();
    void Timer1Timer();
    bool Splitter1CanResize(TSplitter *sender, int newSize);
    void Splitter1Moved();
    void Splitter2Moved();
    void BitBtnAboutClick();

    // Connection (connection/)
    void BitBtnImportClick();
    void EditHostChange();
    void EditPortKeyPress(QChar &key);
    void KoConnectionBeforeConnect();
    void KoConnectionAfterConnect();
    void KoConnectionAfterDisconnect();
    void KoConnectionConnectionLost(QObject *component, dac::ConnLostCause cause, dac::RetryMode &mode);
    void FormCloseQuery(bool &canClose);

    // Browsing (browse/)
    void ComboBoxDBClick();
    void ComboBoxDBChange();
    void ComboBoxTBClick();
    void ComboBoxTBChange();
    // A user's choice in a list: the click handler, then the change handler.
    void ComboBoxDBChosen();
    void ComboBoxTBChosen();
    void KoGridTitleClick(int column);
    void KoGridGetCellParams(int recNo, int field, QColor &background, QColor &text);
    void KoQueryPostError(const DatabaseError &error, dac::DataAction &action);
    void KoQueryUpdateError(const DatabaseError &error, dac::UpdateAction &action);
    // The viewers of large-object columns (filled in by the viewer work).
    void AddMemoPanel(dac::Field *field);
    void AddBlobPanel(dac::Field *field);
    void ArrangePanels();
    void RefreshPanels();
    // Field-selection mode: true when the dialog ended with OK and left a statement in KoQuery.
    bool ShowSelectFields();
    // Direct mode: the table's ordinary columns, found through a probe statement.
    void OpenDirect();
    void ClearGridColumns();
    void KoQueryAfterOpen();
    void KoQueryAfterClose();
    void KoQueryAfterScroll();

    // Large objects (lob/)
    void ClearPanels();
    void PopupMenuBlobPopup();
    void OpenFile1Click();
    void LoadBlob1Click();
    void SaveBlob1Click();
    void Clear1Click();
    void Properties1Click();
    void OpenBlobFile(TPictureControl *control);
    // The field of the picture the popup menu was opened on.
    dac::Field *PopupField() const;
    // The field a viewer was made for, by its position in the result.
    dac::Field *PanelField(const QObject *panel) const;
    // Sets the picture the popup menu acts on (opening the menu does this).
    void SetPopupTarget(TPictureControl *control) { m_popupTarget = control; }

    void MemoPageChange(QTabWidget *pages);
    void WebBrowserStatusTextChange(THtmlView *view, const QString &text);

    // Viewer area sizes; 0 collapses an area.
    void SetBlobAreaWidth(int width);
    void SetMemoAreaHeight(int height);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int m_textPanels = 0;
    int m_picturePanels = 0;
    TPictureControl *m_popupTarget = nullptr; // the picture the popup menu was opened on

    void buildConnectionPanel(QWidget *panel5);
    void buildDataArea();
    void buildComponents();
    void wireEvents();

    // Connects a signal to a handler that runs under the default error display.
    template <typename Sender, typename Signal>
    void on(Sender *sender, Signal signal, void (TMainForm_F::*handler)());
};
