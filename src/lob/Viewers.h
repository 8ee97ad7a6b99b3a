#pragma once

#include "lob/ViewerPage.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QAbstractScrollArea;
class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QPoint;
class QScrollArea;
class QTabWidget;
class QWidget;
class TFileDialog;
class TOpenFiles;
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
// one beside the grid, a text panel of pages (TextPages.h) for each text one
// below it, the popup menus of both and the commands they share.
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
    void OpenWith1Click();
    // Shows the picture's value as bytes, in a window that follows the record.
    void ViewBytes1Click();
    // The field of the picture the popup menu was opened on.
    dac::Field *PopupField() const;
    // Sets the picture the popup menu acts on (opening the menu does this).
    void SetPopupTarget(TPictureControl *control) { m_popupTarget = control; }

    // The popup menu of a text panel: the page's own editing items, then the
    // blob commands on the panel's column, which change or show all of a value
    // too large for the pages.
    void PopupMenuMemoPopup();
    void OpenFile2Click();
    void OpenWith2Click();
    void LoadBlob2Click();
    void SaveBlob2Click();
    // The field of the text panel the popup menu was opened on.
    dac::Field *MemoPopupField() const;
    // Sets the text panel the popup menu acts on, by any of its pages (opening the menu does this).
    void SetMemoPopupTarget(const QWidget *page) { m_memoPopupTarget = page; }
    // Tells, above each text panel's pages, when its value shows only from its beginning.
    void ShowTextNotices();

    // The copies opened in other applications, watched to be stored back.
    TOpenFiles *OpenFiles() const { return m_openFiles; }

    void MemoPageChange(QTabWidget *pages);
    // A page told what is under the mouse (a link on the HTML page): its sheet takes the focus.
    void WebBrowserStatusTextChange(QWidget *page, const QString &text);

    // The splitters' handlers: pictures follow the new width; the sizes are remembered.
    void Splitter1Moved();
    void Splitter2Moved();
    // Viewer area sizes; 0 collapses an area.
    void SetBlobAreaWidth(int width);
    void SetMemoAreaHeight(int height);
    // Sizes the viewer areas open to; changed only by the splitters, only to positive values.
    int RememberedBlobWidth = 180;
    int RememberedMemoHeight = 180;

Q_SIGNALS:
    // The popup menus' commands on a whole column (by the field's position); the window does the work.
    void ExportColumnRequested(int field);
    void ImportFolderRequested(int field);

private:
    // What was made for one column of the open result.
    struct TextPanel
    {
        int field; // position in the result: names may repeat
        QGroupBox *box;
        QTabWidget *tabs;
        QLabel *notice; // shown while the value is too large for the pages
        std::vector<std::unique_ptr<TViewerPage>> pages; // in the order of the tabs; their widgets are the tabs'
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
    const TextPanel *textRecord(const QWidget *page) const;
    const TextPanel &memoPopupPanel() const; // raises when the menu was opened on none
    // Offers the text panel's popup menu on one of its pages, led by the page's own items.
    void offerMemoPopup(TViewerPage *page);

    // The blob commands on a column's value, whichever panel shows it. Open File
    // starts the desktop's default application; `choose` asks which one first.
    void openValueFile(dac::Field *field, bool choose = false);
    // Makes what was typed on any of a text panel's pages part of its value.
    void flushPages(const TextPanel &panel);
    // The value's bytes in a window of their own (one per column) that follows the record.
    void showBytes(const dac::Field *field);
    // Asks for a file and stores it whole as the value; `replacing` runs once the
    // file is copied, before the record is saved.
    void loadValue(dac::Field *field, const std::function<void()> &replacing = {});
    void saveValue(dac::Field *field);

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
    QAction *m_openWith = nullptr;        // OpenWith1
    QAction *m_viewBytes = nullptr;       // ViewBytes1
    QAction *m_loadBlob = nullptr;        // LoadBlob1
    QAction *m_saveBlob = nullptr;        // SaveBlob1
    QAction *m_clear = nullptr;           // Clear1
    QAction *m_properties = nullptr;      // Properties1
    QMenu *m_memoPopup = nullptr;         // PopupMenuMemo
    QAction *m_openFile2 = nullptr;       // OpenFile2
    QAction *m_openWith2 = nullptr;       // OpenWith2
    QAction *m_loadBlob2 = nullptr;       // LoadBlob2
    QAction *m_saveBlob2 = nullptr;       // SaveBlob2
    QPointer<QMenu> m_pageItems;          // the page's own items shown in PopupMenuMemo last
    TFileDialog *m_openDialog = nullptr;  // OpenDlg
    TFileDialog *m_saveDialog = nullptr;  // SaveDlg
    TOpenFiles *m_openFiles = nullptr;
    std::vector<TextPanel> m_textPanels;
    std::vector<PicturePanel> m_picturePanels;
    TPictureControl *m_popupTarget = nullptr; // the picture the popup menu was opened on
    const QWidget *m_memoPopupTarget = nullptr; // the text panel PopupMenuMemo was opened on, by one of its pages
};
