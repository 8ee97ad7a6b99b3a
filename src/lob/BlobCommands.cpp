#include "app/MainForm_U.h"

#include "common/Errors.h"
#include "common/Prompter.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "lob/BlobRecognition.h"
#include "lob/Property_U.h"
#include "platform/Sounds.h"
#include "platform/TempFiles.h"
#include "widgets/FileDialogs.h"
#include "widgets/PictureControl.h"

#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QProgressDialog>
#include <QSaveFile>
#include <QUrl>

#include <memory>

namespace {

constexpr qint64 kChunk = 1 << 20;

// Copies in chunks, with a progress dialog for long copies; raises on a read or write failure.
void copyAll(QIODevice &from, QIODevice &to, qint64 total, QWidget *parent)
{
    QProgressDialog progress(QStringLiteral("Copying…"), QString(), 0, 100, parent);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(700);
    QByteArray buffer(kChunk, Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        const qint64 n = from.read(buffer.data(), kChunk);
        if (n < 0)
            throw DorvaneError(QStringLiteral("Cannot read: %1").arg(from.errorString()));
        if (n == 0)
            break;
        if (to.write(buffer.constData(), n) != n)
            throw DorvaneError(QStringLiteral("Cannot write: %1").arg(to.errorString()));
        done += n;
        if (total > 0)
            progress.setValue(int(done * 100 / total));
    }
}

} // namespace

dac::Field *TMainForm_F::PopupField() const
{
    if (!m_popupTarget)
        throw DorvaneError(QStringLiteral("No picture is chosen"));
    return PanelField(m_popupTarget);
}

void TMainForm_F::PopupMenuBlobPopup()
{
    const bool hasValue = !PopupField()->IsNull();
    for (QAction *item : {OpenFile1, SaveBlob1, Clear1, Properties1})
        item->setEnabled(hasValue);
}

void TMainForm_F::OpenFile1Click()
{
    OpenBlobFile(m_popupTarget);
}

void TMainForm_F::OpenBlobFile(TPictureControl *control)
{
    dac::Field *field = PanelField(control);
    TExtent e;
    GetBlobExtent(field, e);
    const QString name = MakeTempFileName(e.Extent);
    {
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw DorvaneError(QStringLiteral("Cannot create %1: %2").arg(name, file.errorString()));
        auto stream = KoQuery->CreateBlobStream(field, dac::Query::StreamMode::Read);
        copyAll(*stream, file, field->Size(), this);
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(name)); // the desktop's answer is its own business
}

void TMainForm_F::LoadBlob1Click()
{
    if (!OpenDlg->Execute(this))
        return;
    // A lost connection fails the load instead of repeating it; the option comes back on every way out.
    struct Failover
    {
        dac::Connection *c;
        ~Failover() { c->Options.LocalFailover = true; }
    } restore{KoConnection};
    KoConnection->Options.LocalFailover = false;
    KoQuery->Edit();
    try {
        dac::Field *field = PopupField();
        {
            QFile file(OpenDlg->fileName);
            if (!file.open(QIODevice::ReadOnly))
                throw DorvaneError(QStringLiteral("Cannot open %1: %2").arg(file.fileName(), file.errorString()));
            auto stream = KoQuery->CreateBlobStream(field, dac::Query::StreamMode::Write);
            copyAll(file, *stream, file.size(), this);
            stream->close();
        }
        KoQuery->Post();
        KoQuery->RefreshRecord();
        KoQueryAfterScroll();
    } catch (...) {
        // A refused post was reported already; anything else ends quietly too.
        KoQuery->Cancel();
    }
}

void TMainForm_F::SaveBlob1Click()
{
    dac::Field *field = PopupField();
    TExtent e;
    GetBlobExtent(field, e);
    SaveDlg->defaultSuffix = e.Extent.mid(1);
    SaveDlg->fileName = KoConnection->Database() + u'_' + KoTable->TableName() + u'_' + field->FieldName();
    if (!SaveDlg->Execute(this))
        return;
    // Written beside the target and renamed into place: a failed save leaves the old file whole.
    QSaveFile file(SaveDlg->fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw DorvaneError(QStringLiteral("Cannot create %1: %2").arg(file.fileName(), file.errorString()));
    auto stream = KoQuery->CreateBlobStream(field, dac::Query::StreamMode::Read);
    copyAll(*stream, file, field->Size(), this);
    if (!file.commit())
        throw DorvaneError(QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

void TMainForm_F::Clear1Click()
{
    platform::playSound(platform::SoundKind::Warning);
    if (prompter().message(this, QMessageBox::Warning, QStringLiteral("Warning"),
                           QStringLiteral("Would you like to clear this blob?"), QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No)
        != QMessageBox::Yes)
        return;
    KoQuery->Edit();
    PopupField()->Clear();
    KoQuery->Post();
    KoQueryAfterScroll();
}

void TMainForm_F::Properties1Click()
{
    TProperty_F dialog(PopupField(), KoConnection, KoTable, this);
    prompter().execDialog(dialog);
}
