/*
 * Carries out the popup menu commands on a field's value in the picture and text panels: open it
 * in an application, view its bytes, load it from a file, save it to one, clear it or show its
 * properties. Each command finds its field through the panel last chosen, m_popupTarget for
 * pictures and m_memoPopupTarget for text, and raises DorvaneError when there is none. Opening,
 * loading and saving then meet in openValueFile, loadValue and saveValue, which move the bytes
 * through copyAll. Text commands first settle what was typed on the panel's pages: flushed before
 * a value is read, discarded when a file replaces it. Changes to the record run between Edit and
 * Post, and KoQueryAfterScroll follows.
 */
#include "lob/Viewers.h"

#include "common/Errors.h"
#include "widgets/Prompter.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "lob/BlobRecognition.h"
#include "lob/BlobPicture.h"
#include "lob/BytesWindow.h"
#include "lob/OpenFiles.h"
#include "lob/Property_U.h"
#include "widgets/Sounds.h"
#include "platform/DesktopApps.h"
#include "platform/FileTypes.h"
#include "platform/TempFiles.h"
#include "widgets/FileDialogs.h"
#include "widgets/OpenWithDialog.h"
#include "widgets/PictureControl.h"

#include <QAction>
#include <QScrollArea>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QSaveFile>
#include <QMimeDatabase>

#include <memory>

namespace {

// 1 MiB: the size of copyAll's one buffer and the most it asks for in a single read.
constexpr qint64 kChunk = 1 << 20;

// Copies in chunks, with a progress dialog for long copies; raises on a read or write failure.
// `digest`, when given, takes in every byte copied.
void copyAll(QIODevice &from, QIODevice &to, qint64 total, QWidget *parent,
             QCryptographicHash *digest = nullptr)
{
    // The empty label leaves the dialog without a cancel button, and the loop does not ask whether
    // it was cancelled: a copy ends only at the end of the data or with an error.
    QProgressDialog progress(QStringLiteral("Copying…"), QString(), 0, 100, parent);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(700);
    QByteArray buffer(kChunk, Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        // A read may return less than a chunk; only 0 ends the copy. `total` plays no part in
        // that, so a wrong size distorts the percentage but not the bytes copied.
        const qint64 n = from.read(buffer.data(), kChunk);
        if (n < 0)
            throw DorvaneError(QStringLiteral("Cannot read: %1").arg(from.errorString()));
        if (n == 0)
            break;
        // A short write counts as a failure, since the rest of the chunk would otherwise be lost
        // without notice.
        if (to.write(buffer.constData(), n) != n)
            throw DorvaneError(QStringLiteral("Cannot write: %1").arg(to.errorString()));
        if (digest)
            digest->addData(QByteArrayView(buffer.constData(), n));
        // With 3 MiB of 8 done, 3 * 100 / 8 gives 37 percent. A total of 0 skips the division. The
        // dialog is modal, so setValue also processes pending events: other handlers can run in
        // the middle of a copy.
        done += n;
        if (total > 0)
            progress.setValue(int(done * 100 / total));
    }
}

} // namespace

dac::Field *TLobViewers::PopupField() const
{
    const PicturePanel *panel = pictureRecord(m_popupTarget);
    if (!panel)
        throw DorvaneError(QStringLiteral("No picture is chosen"));
    return fieldAt(panel->field, panel->picture->objectName());
}

void TLobViewers::PopupMenuBlobPopup()
{
    // Only NULL disables these items; an empty value that is not NULL leaves them enabled. Loading
    // and viewing bytes are not in the list, so this handler leaves them as they are.
    const bool hasValue = !PopupField()->IsNull();
    for (QAction *item : {m_openFile, m_openWith, m_saveBlob, m_clear, m_properties})
        item->setEnabled(hasValue);
}

void TLobViewers::OpenFile1Click()
{
    OpenBlobFile(m_popupTarget);
}

void TLobViewers::OpenWith1Click()
{
    openValueFile(PopupField(), true);
}

void TLobViewers::ViewBytes1Click()
{
    showBytes(PopupField());
}

void TLobViewers::showBytes(const dac::Field *field)
{
    QWidget *window = m_pictureArea->window();
    // The object name carries the field's name, so a second request for the same field raises the
    // window already open. The search covers direct children only, which is why the new window
    // gets the same parent.
    auto *bytes = window->findChild<TBytesWindow *>(QStringLiteral("BytesWindow_") + field->FieldName(),
                                                    Qt::FindDirectChildrenOnly);
    if (!bytes)
        bytes = new TBytesWindow(m_query, field->Index(), window);
    bytes->show();
    bytes->raise();
    bytes->activateWindow();
}

void TLobViewers::OpenBlobFile(TPictureControl *control)
{
    // Works from the control passed in, not from the popup target, so it can serve a caller that
    // opened no menu.
    const PicturePanel *panel = pictureRecord(control);
    if (!panel)
        throw DorvaneError(QStringLiteral("No picture is chosen"));
    openValueFile(fieldAt(panel->field, control->objectName()));
}

void TLobViewers::LoadBlob1Click()
{
    loadValue(PopupField());
}

void TLobViewers::SaveBlob1Click()
{
    saveValue(PopupField());
}

const TLobViewers::TextPanel &TLobViewers::memoPopupPanel() const
{
    const TextPanel *panel = textRecord(m_memoPopupTarget);
    if (!panel)
        throw DorvaneError(QStringLiteral("No text panel is chosen"));
    return *panel;
}

dac::Field *TLobViewers::MemoPopupField() const
{
    const TextPanel &panel = memoPopupPanel();
    return fieldAt(panel.field, panel.box->title());
}

void TLobViewers::PopupMenuMemoPopup()
{
    const bool hasValue = !MemoPopupField()->IsNull();
    for (QAction *item : {m_openFile2, m_openWith2, m_saveBlob2})
        item->setEnabled(hasValue);
}

void TLobViewers::flushPages(const TextPanel &panel)
{
    // What was typed on any page is part of what is opened or saved.
    for (const std::unique_ptr<TViewerPage> &page : panel.pages)
        page->flush();
}

void TLobViewers::OpenFile2Click()
{
    // The flush has to come before openValueFile, which reads the value as soon as it is called.
    const TextPanel &panel = memoPopupPanel();
    flushPages(panel);
    openValueFile(fieldAt(panel.field, panel.box->title()));
}

void TLobViewers::OpenWith2Click()
{
    const TextPanel &panel = memoPopupPanel();
    flushPages(panel);
    openValueFile(fieldAt(panel.field, panel.box->title()), true);
}

void TLobViewers::LoadBlob2Click()
{
    const TextPanel &panel = memoPopupPanel();
    // The pages stay owned by the panel; the callback holds plain pointers, used only while
    // loadValue runs. There is no flush here, as the typed text is about to be replaced.
    std::vector<TViewerPage *> pages;
    for (const std::unique_ptr<TViewerPage> &page : panel.pages)
        pages.push_back(page.get());
    // The file replaces what was typed on any page too: the save must not put that back.
    loadValue(fieldAt(panel.field, panel.box->title()), [pages] {
        for (TViewerPage *page : pages)
            page->discard();
    });
}

void TLobViewers::SaveBlob2Click()
{
    const TextPanel &panel = memoPopupPanel();
    flushPages(panel);
    saveValue(fieldAt(panel.field, panel.box->title()));
}

void TLobViewers::openValueFile(dac::Field *field, bool choose)
{
    const TExtent e = ValueExtent(field);
    // The type the desktop knows the copy as: by its extension, else by its content.
    auto typeOf = [](const QString &name) { return QMimeDatabase().mimeTypeForFile(name); };
    // Stays empty unless the user chooses, and LaunchApp then gets no particular application.
    QString appId;
    if (choose) {
        // No file exists yet, so a made-up name stands in: the extension ".png" gives "x.png",
        // which is typed as image/png.
        const QMimeType type = typeOf(QStringLiteral("x") + e.Extent);
        std::vector<platform::DesktopApp> apps = platform::AppsForType(type.name());
        if (apps.empty())
            throw DorvaneError(QStringLiteral("No application is registered for %1 files").arg(type.comment()));
        TOpenWithDialog dialog(QStringLiteral("%1 of %2").arg(field->FieldName(), m_query->CurrentRecordName()),
                               type.comment(), std::move(apps), m_pictureArea->window());
        // Leaving the dialog without a choice returns before a temporary file is made.
        if (prompter().execDialog(dialog) != QDialog::Accepted || dialog.chosenId().isEmpty())
            return;
        appId = dialog.chosenId();
    }
    // NULL and an empty value both give the digest of no bytes; this flag is what tells them apart
    // in the address.
    const bool isNull = field->IsNull();
    const QString name = MakeTempFileName(e.Extent);
    QCryptographicHash digest(QCryptographicHash::Sha256);
    {
        // The block ends the file, the stream and the task before the launch, so the application
        // finds the copy closed and fully written.
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw DorvaneError(QStringLiteral("Cannot create %1: %2").arg(name, file.errorString()));
        const dac::Connection::Task task(*m_connection, QStringLiteral("Reading %1").arg(field->FieldName()));
        auto stream = m_query->CreateBlobStream(field, dac::Query::StreamMode::ReadFromServer);
        copyAll(*stream, file, field->Size(), m_pictureArea->window(), &digest);
    }
    // Tied to its row before the application can save it.
    const dac::Query::ValueAddress address = m_query->AddressOf(field, digest.result(), isNull);
    // Asked again now that the copy exists, so its content can decide where the extension does
    // not.
    const QString type = typeOf(name).name();
    const qint64 pid = platform::LaunchApp(appId, type, name);
    if (pid < 0) {
        // The desktop has no application for this kind of file.
        TExtension x;
        GetExtensionInfo(e.Extent, x);
        // Without a type name, ".abc" is reported as "ABC", and a value with no extension reads
        // "open these files".
        const QString kind = !x.TypeName.isEmpty() ? x.TypeName
                             : !e.Extent.isEmpty() ? e.Extent.mid(1).toUpper()
                                                   : QStringLiteral("these");
        throw DorvaneError(QStringLiteral("No application is set to open %1 files (%2)")
                               .arg(kind, QFileInfo(name).fileName()));
    }
    m_openFiles->Watch(name, address, pid);
}

void TLobViewers::loadValue(dac::Field *field, const std::function<void()> &replacing)
{
    // Cancelling the file dialog returns before the connection's option or the record is touched.
    if (!m_openDialog->Execute(m_pictureArea->window()))
        return;
    // A lost connection fails the load instead of repeating it; the option comes back on every way out.
    m_connection->Options.LocalFailover = false;
    const auto restore = qScopeGuard([this] { m_connection->Options.LocalFailover = true; });
    const dac::Connection::Task task(*m_connection, QStringLiteral("Storing %1 in %2")
                                                        .arg(QFileInfo(m_openDialog->fileName).fileName(),
                                                             field->FieldName()));
    // Outside the try block: if Edit itself raises, Cancel is not called.
    m_query->Edit();
    try {
        {
            QFile file(m_openDialog->fileName);
            if (!file.open(QIODevice::ReadOnly))
                throw DorvaneError(QStringLiteral("Cannot open %1: %2").arg(file.fileName(), file.errorString()));
            // The inner block closes the stream and releases the file before Post sends the
            // record.
            auto stream = m_query->CreateBlobStream(field, dac::Query::StreamMode::Write);
            copyAll(file, *stream, file.size(), m_pictureArea->window());
            stream->close();
        }
        // Runs only once the whole file has been copied, so a failed read does not discard the
        // typed text here. It must precede Post, or the pages could put the old text back into the
        // record.
        if (replacing)
            replacing();
        m_query->Post();
        m_query->RefreshRecord();
        KoQueryAfterScroll();
    } catch (...) {
        // Whatever stopped the load, the record goes back to its stored value;
        // the failure itself goes on to the display (a refused save was shown already).
        m_query->Cancel();
        throw;
    }
}

void TLobViewers::saveValue(dac::Field *field)
{
    const TExtent e = ValueExtent(field);
    // The suffix goes without its dot: ".png" becomes "png", and an empty extension stays empty.
    m_saveDialog->defaultSuffix = e.Extent.mid(1);
    // Database "shop", table "items" and field "photo" suggest "shop_items_photo".
    m_saveDialog->fileName = m_connection->Database() + u'_' + m_table->TableName() + u'_' + field->FieldName();
    if (!m_saveDialog->Execute(m_pictureArea->window()))
        return;
    // Written beside the target and renamed into place: a failed save leaves the old file whole.
    QSaveFile file(m_saveDialog->fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw DorvaneError(QStringLiteral("Cannot create %1: %2").arg(file.fileName(), file.errorString()));
    const dac::Connection::Task task(*m_connection, QStringLiteral("Reading %1").arg(field->FieldName()));
    auto stream = m_query->CreateBlobStream(field, dac::Query::StreamMode::ReadFromServer);
    // If this raises, commit is not reached and QSaveFile drops what it wrote.
    copyAll(*stream, file, field->Size(), m_pictureArea->window());
    if (!file.commit())
        throw DorvaneError(QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

void TLobViewers::Clear1Click()
{
    playSound(SoundKind::Warning);
    // No is the default button, and any answer but Yes returns before the record enters editing.
    if (prompter().message(m_pictureArea->window(), QMessageBox::Warning, QStringLiteral("Warning"),
                           QStringLiteral("Would you like to clear this blob?"), QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No)
        != QMessageBox::Yes)
        return;
    m_query->Edit();
    PopupField()->Clear();
    m_query->Post();
    KoQueryAfterScroll();
}

void TLobViewers::Properties1Click()
{
    TProperty_F dialog(PopupField(), m_connection, m_table, m_pictureArea->window());
    prompter().execDialog(dialog);
}
