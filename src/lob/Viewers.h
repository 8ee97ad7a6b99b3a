#pragma once

#include <QObject>

#include <vector>

class QAction;
class QGroupBox;
class QMenu;
class QScrollArea;
class QTabWidget;
class QWidget;
class TDBMemo;
class TDBRichEdit;
class TFileDialog;
class THtmlView;
class TPictureControl;
class TSplitter;

namespace dac {
class Connection;
class DataSource;
class Field;
class Query;
class Table;
} // namespace dac

// Width of each text panel: an equal share of the screen, at least 340.
int TextPanelWidth(int screenWidth, int panels);
// The HTML view's page: blank, or the given HTML.
void ClearBrowser(THtmlView *view);
void EnsureBrowserDocument(THtmlView *view);
void WriteBrowserHtml(THtmlView *view, const QString &html);

// The viewers of the large-object columns: a picture panel for each binary
// one beside the grid, a text panel (plain, rich, HTML) for each text one
// below it, the pictures' popup menu and its commands.
class TLobViewers : public QObject
{
    Q_OBJECT
public:
    // The picture area goes after the grid in `pictureSplitter`, the text area after it in `textSplitter`.
    TLobViewers(dac::Connection *connection, dac::Table *table, dac::Query *query, dac::DataSource *source,
                TSplitter *pictureSplitter, TSplitter *textSplitter, QObject *parent = nullptr);

    // Builds a viewer for every large-object column of the open result.
    void AddPanels();
    void AddMemoPanel(dac::Field *field);
    void AddBlobPanel(dac::Field *field);
    void ArrangePanels();
    void RefreshPanels();
    void ClearPanels();
    void KoQueryAfterScroll();

    // The popup menu of a picture and its commands, under their designed names.
    void PopupMenuBlobPopup();
    void OpenFile1Click();
    void LoadBlob1Click();
    void SaveBlob1Click();
    void Clear1Click();
    void Properties1Click();
    void OpenBlobFile(TPictureControl *control);
    // The field of the picture the popup menu was opened on.
    dac::Field *PopupField() const;
    // Sets the picture the popup menu acts on (opening the menu does this).
    void SetPopupTarget(TPictureControl *control) { m_popupTarget = control; }

    void MemoPageChange(QTabWidget *pages);
    void WebBrowserStatusTextChange(THtmlView *view, const QString &text);

    // The splitters' handlers: pictures follow the new width; the sizes are remembered.
    void Splitter1Moved();
    void Splitter2Moved();
    // Viewer area sizes; 0 collapses an area.
    void SetBlobAreaWidth(int width);
    void SetMemoAreaHeight(int height);
    // Sizes the viewer areas open to; changed only by the splitters, only to positive values.
    int RememberedBlobWidth = 180;
    int RememberedMemoHeight = 180;

private:
    // What was made for one column of the open result.
    struct TextPanel
    {
        int field; // position in the result: names may repeat
        QGroupBox *box;
        QTabWidget *pages;
        TDBMemo *memo;
        TDBRichEdit *rich;
        THtmlView *html;
    };
    struct PicturePanel
    {
        int field;
        QGroupBox *box;
        TPictureControl *picture;
    };

    // Whether the picture column scrolls, decided from its size and its pictures'
    // shapes before they are fitted: a fit never brings in or takes away the scroll
    // bar that would narrow or widen the pictures into another fit.
    void DecidePictureScrolling();
    dac::Field *fieldAt(int field, const QString &name) const;
    const PicturePanel *pictureRecord(const TPictureControl *control) const;

    dac::Connection *m_connection;
    dac::Table *m_table;
    dac::Query *m_query;
    dac::DataSource *m_source;
    TSplitter *m_pictureSplitter; // Splitter1
    TSplitter *m_textSplitter;    // Splitter2
    QScrollArea *m_pictureArea = nullptr; // BlobScrollBox
    QScrollArea *m_textArea = nullptr;    // MemoScrollBox
    QMenu *m_popup = nullptr;             // PopupMenuBlob
    QAction *m_openFile = nullptr;        // OpenFile1
    QAction *m_loadBlob = nullptr;        // LoadBlob1
    QAction *m_saveBlob = nullptr;        // SaveBlob1
    QAction *m_clear = nullptr;           // Clear1
    QAction *m_properties = nullptr;      // Properties1
    TFileDialog *m_openDialog = nullptr;  // OpenDlg
    TFileDialog *m_saveDialog = nullptr;  // SaveDlg
    std::vector<TextPanel> m_textPanels;
    std::vector<PicturePanel> m_picturePanels;
    TPictureControl *m_popupTarget = nullptr; // the picture the popup menu was opened on
};
