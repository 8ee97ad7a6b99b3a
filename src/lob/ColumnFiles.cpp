/*
 * Moves a column's values between a query's records and a folder, with each file named after its
 * record's key. KeyFileName encodes a key and KeyOfFileName decodes it, so the two must keep the
 * same rules for "_" and "%". ExportColumn settles names and replacements first, then streams the
 * values into files. ImportFolder pairs files with records, shows the pairs in TImportPreview and
 * writes once that is accepted. Both do the long part under a connection task with a LoopProgress,
 * whose Cancelled exception ends the work and is turned into a closing message.
 */
#include "lob/ColumnFiles.h"

#include "common/Errors.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "lob/BlobRecognition.h"
#include "lob/Property_U.h"
#include "widgets/FileDialogs.h"
#include "widgets/Prompter.h"
#include "widgets/Sounds.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTableWidget>

#include <map>
#include <memory>

namespace {

// Export copies a value in pieces of at most this size, 1 MiB, and looks for a cancel after each
// piece.
constexpr qint64 kChunk = 1 << 20;

// ASCII characters a file name may not hold here or on the systems a folder may
// be copied to; "%" because it starts an encoded byte.
bool unsafe(char c, bool splitsKey)
{
    // Plain char may be signed: without the cast a byte of 0x80 or more could be negative and pass
    // for a control character.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f)
        return true;
    switch (c) {
    case '%': case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return true;
    case '_':
        // A bare underscore parts the values of a key with several columns, so one inside a value
        // must be encoded there. A key of one column keeps it: a_b stays a_b, while a_b and 7
        // become a%5Fb_7.
        return splitsKey;
    default:
        return false;
    }
}

QByteArray encodePart(const QByteArray &value, bool severalParts)
{
    // Bytes that are not text (a binary key) are encoded one by one.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoded string is needed just to make hasError meaningful; the result is built from the
    // bytes themselves.
    const QString decoded = utf8(value);
    const bool text = !utf8.hasError();
    QByteArray out;
    out.reserve(value.size());
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        // In valid UTF-8 the bytes from 0x80 up are copied as they are, so accented letters stay
        // readable. Otherwise each of them is encoded: a/b gives a%2Fb, and the bytes 41 FF give
        // A%FF.
        if ((u < 0x80 && unsafe(c, severalParts)) || (u >= 0x80 && !text))
            out += '%' + QByteArray::number(u, 16).rightJustified(2, '0').toUpper();
        else
            out += c;
    }
    return out;
}

QString recordText(const QStringList &columns, const std::vector<QByteArray> &key)
{
    // For people to read, not for matching: a binary key's bytes may turn into replacement
    // characters here. The shorter of the two lists decides how many pairs appear.
    QStringList parts;
    for (size_t i = 0; i < key.size() && i < size_t(columns.size()); ++i)
        parts << dac::QuoteIdent(columns[qsizetype(i)]) + QStringLiteral(" = ") + QString::fromUtf8(key[i]);
    return parts.join(QStringLiteral(", "));
}

QString countText(qsizetype n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(QLocale().toString(qint64(n)), QLatin1String(n == 1 ? one : many));
}

// The work's progress with Cancel: a cancel stops the session's statement too.
class LoopProgress
{
public:
    LoopProgress(dac::Connection &c, QWidget *window, int total) : m_c(c), m_dialog(window)
    {
        m_dialog.setObjectName(QStringLiteral("ProgressColumnFiles"));
        m_dialog.setWindowTitle(QStringLiteral("Dorvane"));
        m_dialog.setWindowModality(Qt::WindowModal);
        // Qt would otherwise reset and hide the dialog by itself on reaching the maximum; here it
        // lasts as long as this object.
        m_dialog.setAutoClose(false);
        m_dialog.setAutoReset(false);
        // A range of 0 to 0 would make the bar a busy indicator, hence a maximum of at least 1.
        m_dialog.setRange(0, qMax(total, 1));
        m_dialog.setMinimumDuration(TColumnFiles::ShowProgressAfterMs);
        // The signal interrupts the statement that is running; the exception that ends the loop
        // comes from check, once control is back there.
        QObject::connect(&m_dialog, &QProgressDialog::canceled, &c, &dac::Connection::Cancel);
        m_dialog.setValue(0);
    }
    // Raises Cancelled once the user has cancelled.
    void step(int done, const QString &text)
    {
        // `done` counts finished items, so the first of ten is announced with 0 and the bar stands
        // still until it is through.
        m_dialog.setLabelText(text);
        m_dialog.setValue(done);
        check();
    }
    // Between the chunks of one file: the window answers, and a cancel takes effect.
    void check()
    {
        // A click on Cancel is delivered only while events are handled, so this comes before the
        // flag is read. The connection is asked last, for a cancel that did not come from this
        // dialog.
        if (m_dialog.isVisible())
            QCoreApplication::processEvents();
        if (m_dialog.wasCanceled())
            throw Cancelled();
        m_c.checkCancelled();
    }

private:
    dac::Connection &m_c;
    QProgressDialog m_dialog;
};

QTableWidget *makeList(const char *name, const QStringList &titles, QWidget *parent)
{
    auto *list = new QTableWidget(0, int(titles.size()), parent);
    list->setObjectName(QLatin1String(name));
    list->setHorizontalHeaderLabels(titles);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->verticalHeader()->hide();
    list->horizontalHeader()->setStretchLastSection(true);
    return list;
}

void addRow(QTableWidget *list, const QStringList &cells)
{
    const int row = list->rowCount();
    list->insertRow(row);
    for (qsizetype c = 0; c < cells.size(); ++c)
        list->setItem(row, int(c), new QTableWidgetItem(cells[c]));
}

} // namespace

// Joins the encoded parts with bare underscores and leaves the extension to the caller. Percent
// signs in a value are encoded too, so decoding cannot mistake them for the start of an encoded
// byte.
QString KeyFileName(const std::vector<QByteArray> &key)
{
    QByteArray name;
    for (size_t i = 0; i < key.size(); ++i) {
        if (i > 0)
            name += '_';
        name += encodePart(key[i], key.size() > 1);
    }
    // A leading dot hides the file, and "." or ".." would name a folder.
    if (name.startsWith('.'))
        name = "%2E" + name.mid(1);
    return QString::fromUtf8(name);
}

std::optional<std::vector<QByteArray>> KeyOfFileName(const QString &baseName, size_t parts)
{
    const QByteArray name = baseName.toUtf8();
    // Splitting must come before decoding, or an encoded underscore would part a value. With two
    // columns a%5Fb_7 splits into a%5Fb and 7, which decode to a_b and 7. With one column the name
    // is kept whole, as its underscores were never encoded.
    const QList<QByteArray> pieces = parts > 1 ? name.split('_') : QList<QByteArray>{name};
    // The number of pieces must be exact: for a two-column key both 7 and 1_2_3 are refused.
    if (size_t(pieces.size()) != parts)
        return std::nullopt;
    std::vector<QByteArray> key;
    for (const QByteArray &piece : pieces)
        key.push_back(QByteArray::fromPercentEncoding(piece));
    return key;
}

// Shows the plan and asks; nothing is stored here. The lists are copied into table cells, and the
// caller goes on with its own after the dialog is accepted.
TImportPreview::TImportPreview(const QString &folder, const QString &column, const std::vector<Match> &matched,
                               const std::vector<Miss> &unmatched, const QString &engine, const QString &scope,
                               QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ImportPreview"));
    setWindowTitle(QStringLiteral("Import Folder"));
    auto *column_ = new QVBoxLayout(this);
    auto *summary = new QLabel(this);
    summary->setObjectName(QStringLiteral("LabelImportSummary"));
    summary->setWordWrap(true);
    summary->setTextFormat(Qt::PlainText);
    summary->setText(QStringLiteral("%1 in %2 match %3 and go into %4 (%5). %6 match no record and stay out.")
                         .arg(countText(qsizetype(matched.size()), "file", "files"), QDir::toNativeSeparators(folder),
                              scope, dac::QuoteIdent(column))
                         .arg(matched.size() == 1 ? QStringLiteral("its value is replaced")
                                                  : QStringLiteral("their values are replaced"))
                         .arg(countText(qsizetype(unmatched.size()), "file", "files")));
    column_->addWidget(summary);

    column_->addWidget(new QLabel(QStringLiteral("Files and the records they go into:"), this));
    m_matched = makeList("ListMatched", {QStringLiteral("File"), QStringLiteral("Size"), QStringLiteral("Record")},
                         this);
    for (const Match &m : matched)
        addRow(m_matched, {m.file, BlobSizeText(m.size), m.record});
    column_->addWidget(m_matched, 3);

    column_->addWidget(new QLabel(QStringLiteral("Files that match no record:"), this));
    m_unmatched = makeList("ListUnmatched", {QStringLiteral("File"), QStringLiteral("Why")}, this);
    for (const Miss &m : unmatched)
        addRow(m_unmatched, {m.file, m.why});
    column_->addWidget(m_unmatched, 2);

    // An empty engine name stands for a table whose writes can be taken back, so there is nothing
    // to warn of.
    if (!engine.isEmpty()) {
        auto *warning = new QLabel(this);
        warning->setObjectName(QStringLiteral("LabelNoRollback"));
        warning->setWordWrap(true);
        warning->setTextFormat(Qt::PlainText);
        warning->setText(QStringLiteral("The table's engine (%1) cannot take writes back: if the import fails or "
                                        "is cancelled part way, the files stored until then stay stored.")
                             .arg(engine));
        column_->addWidget(warning);
    }

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("ButtonsImportPreview"));
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Import"));
    // The dialog opens even when no file matched, so that the reasons can be read; it can then
    // only be dismissed with Cancel.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!matched.empty());
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column_->addWidget(buttons);

    // The widths are measured from the cells, so this has to wait until both lists are filled.
    for (QTableWidget *list : {m_matched, m_unmatched})
        list->resizeColumnsToContents();
    resize(fontMetrics().averageCharWidth() * 100, fontMetrics().height() * 32);
}

TColumnFiles::TColumnFiles(dac::Connection *connection, dac::Query *query, QWidget *window, QObject *parent)
    : QObject(parent), m_connection(connection), m_query(query), m_window(window)
{
    setObjectName(QStringLiteral("ColumnFiles"));
    // Export and import share this dialog; each sets its own title before opening it.
    m_folderDialog = new TFileDialog(TFileDialog::Kind::Folder, window);
    m_folderDialog->setObjectName(QStringLiteral("FolderDlg"));
}

void TColumnFiles::ExportColumn(int field)
{
    if (!m_query->Active() || field < 0 || field >= m_query->FieldCount())
        return;
    if (m_query->isEditing())
        throw DorvaneError(QStringLiteral("Save or cancel the record being edited first: the export writes what "
                                          "the server holds."));
    dac::Field *f = m_query->Fields(field);
    // keys[k] belongs to record k + 1. The names built below keep this order, and the export loop
    // relies on it.
    const std::vector<std::vector<QByteArray>> keys = m_query->RecordKeys(field); // raises without a key
    if (keys.empty())
        throw DorvaneError(QStringLiteral("There are no records to export"));
    m_folderDialog->title = QStringLiteral("Export %1 to Folder").arg(dac::QuoteIdent(f->FieldName()));
    if (!m_folderDialog->Execute(m_window))
        return;
    const QDir folder(m_folderDialog->fileName);
    if (!folder.exists())
        throw DorvaneError(QStringLiteral("The folder %1 does not exist").arg(QDir::toNativeSeparators(folder.path())));

    // A record's file is there when a file has its name, whatever its extension:
    // the new value may be of another kind than the old one.
    std::map<QString, QStringList> present;
    // One base name may stand for several files, such as 7 for both 7.jpg and 7.png. Hidden and
    // system files are listed as well, so that they too are asked about before they are replaced.
    for (const QFileInfo &file : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        present[file.completeBaseName()] << file.fileName();
    std::vector<QString> names;
    QStringList existing;
    for (const auto &key : keys) {
        names.push_back(KeyFileName(key));
        if (auto it = present.find(names.back()); it != present.end())
            existing << it->second;
    }
    bool replace = false;
    if (!existing.isEmpty()) {
        // The question names five files at most: with eight, the first five and an ellipsis.
        QStringList shown = existing.mid(0, 5);
        if (existing.size() > shown.size())
            shown << QStringLiteral("…");
        playSound(SoundKind::Warning);
        const auto answer = prompter().message(
            m_window, QMessageBox::Warning, QStringLiteral("Export Column"),
            QStringLiteral("%1 in %2 already %3 the name of a record's file (%4).\n\n"
                           "Yes replaces them, No keeps them and skips those records, Cancel exports nothing.")
                .arg(countText(existing.size(), "file", "files"), QDir::toNativeSeparators(folder.path()),
                     existing.size() == 1 ? QStringLiteral("has") : QStringLiteral("have"),
                     shown.join(QStringLiteral(", "))),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
        // Nothing has been written yet, so any answer other than Yes or No leaves the folder as it
        // was.
        if (answer != QMessageBox::Yes && answer != QMessageBox::No)
            return;
        replace = answer == QMessageBox::Yes;
    }

    const int total = int(keys.size());
    // Each record the loop finishes adds one to exactly one of these four counters; a record
    // stopped by a cancel or an error adds to none.
    qsizetype written = 0, nulls = 0, kept = 0, gone = 0;
    qint64 bytes = 0;
    bool cancelled = false;
    {
        // The block around these two ends their scope before the closing message opens, so the
        // progress dialog is not left behind it.
        const dac::Connection::Task task(*m_connection, QStringLiteral("Exporting %1").arg(f->FieldName()));
        LoopProgress progress(*m_connection, m_window, total);
        try {
            for (int k = 0; k < total; ++k) {
                progress.step(k, QStringLiteral("Exporting %1: record %2 of %3")
                                     .arg(dac::QuoteIdent(f->FieldName()), QLocale().toString(k + 1),
                                          QLocale().toString(total)));
                // Looked up in the listing made before the loop, not on the disk again. A record
                // to be kept is skipped before its value is asked of the server.
                const auto old = present.find(names[size_t(k)]);
                if (old != present.end() && !replace) {
                    ++kept;
                    continue;
                }
                bool found = false;
                // Two outcomes give no value and must be told apart: found stays false when the
                // row is gone, while found with a null pointer means the value is NULL. Record
                // numbers start at 1, hence k + 1.
                const std::unique_ptr<QIODevice> value = m_query->ServerValue(k + 1, field, found);
                if (!found) {
                    ++gone;
                    continue;
                }
                if (!value) {
                    ++nulls;
                    continue;
                }
                // peek leaves the bytes in the stream, so the copy below still starts at the
                // value's first byte; read would cut the head off the file. A value of no
                // recognised kind gets .bin.
                const TExtent kind = ValueExtent(*f, value->peek(kHeadBytes));
                const QString name = names[size_t(k)] + (kind.Extent.isEmpty() ? QStringLiteral(".bin") : kind.Extent);
                // Written beside its place and renamed into it when whole: a cancel leaves no part of a file.
                QSaveFile file(folder.filePath(name));
                if (!file.open(QIODevice::WriteOnly))
                    throw DorvaneError(QStringLiteral("Cannot create %1: %2").arg(file.fileName(), file.errorString()));
                QByteArray buffer(kChunk, Qt::Uninitialized);
                for (;;) {
                    const qint64 n = value->read(buffer.data(), kChunk);
                    if (n < 0)
                        throw DorvaneError(QStringLiteral("Cannot read the value of %1").arg(name));
                    // Zero is the end of the value, and a negative count was a failure. An empty
                    // value ends here on its first read and still gives a file, of zero length,
                    // unlike a NULL.
                    if (n == 0)
                        break;
                    if (file.write(buffer.constData(), n) != n)
                        throw DorvaneError(QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
                    bytes += n;
                    progress.check();
                }
                // The commit must succeed before the record's other files are removed: if it
                // fails, the exception leaves them in place.
                if (!file.commit())
                    throw DorvaneError(QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
                ++written;
                // The record's file of another kind goes: it has been replaced.
                if (old != present.end())
                    for (const QString &other : old->second)
                        if (other != name)
                            QFile::remove(folder.filePath(other));
            }
        } catch (const Cancelled &) {
            // A cancel goes on to the summary, which counts what was finished. A DorvaneError
            // passes this handler and leaves the method without one. Files committed earlier stay
            // in the folder in both cases.
            cancelled = true;
        }
    }
    QStringList lines;
    lines << QStringLiteral("%1%2 written, %3.")
                 .arg(cancelled ? QStringLiteral("Export cancelled: ") : QString(),
                      countText(written, "file", "files"), BlobSizeText(bytes));
    if (nulls > 0)
        lines << QStringLiteral("%1 NULL: no file.").arg(countText(nulls, "record holds", "records hold"));
    if (kept > 0)
        lines << QStringLiteral("%1 kept: those records were skipped.").arg(countText(kept, "existing file", "existing files"));
    if (gone > 0)
        lines << QStringLiteral("%1 gone from the table since it was read.").arg(countText(gone, "row is", "rows are"));
    if (m_query->Filtered())
        lines << QStringLiteral("Only the records the filter shows were exported.");
    lines << QStringLiteral("Folder: %1").arg(QDir::toNativeSeparators(folder.absolutePath()));
    prompter().message(m_window, QMessageBox::Information, QStringLiteral("Export Column"), lines.join(u'\n'),
                       QMessageBox::Ok, QMessageBox::Ok);
}

void TColumnFiles::ImportFolder(int field)
{
    if (!m_query->Active() || field < 0 || field >= m_query->FieldCount())
        return;
    if (m_query->isEditing())
        throw DorvaneError(QStringLiteral("Save or cancel the record being edited first"));
    dac::Field *f = m_query->Fields(field);
    const std::vector<std::vector<QByteArray>> keys = m_query->RecordKeys(field); // raises without a key
    const QStringList keyColumns = m_query->KeyColumnNames(field);
    // Replacing a key value would change which row the remaining file names point to, so the
    // column is refused before a folder is chosen.
    if (keyColumns.contains(f->SourceColumn(), Qt::CaseInsensitive))
        throw DorvaneError(QStringLiteral("%1 is part of the key that names the rows: files named after the keys "
                                          "cannot replace its values")
                               .arg(dac::QuoteIdent(f->FieldName())));
    m_folderDialog->title = QStringLiteral("Import Folder into %1").arg(dac::QuoteIdent(f->FieldName()));
    if (!m_folderDialog->Execute(m_window))
        return;
    const QDir folder(m_folderDialog->fileName);
    if (!folder.exists())
        throw DorvaneError(QStringLiteral("The folder %1 does not exist").arg(QDir::toNativeSeparators(folder.path())));

    // Keys are compared byte by byte, so a file named ABC does not find the key abc. Should two
    // records have the same key, emplace keeps the first.
    std::map<std::vector<QByteArray>, int> recordOf;
    for (size_t k = 0; k < keys.size(); ++k)
        recordOf.emplace(keys[k], int(k));
    std::vector<TImportPreview::Match> matched;
    std::vector<TImportPreview::Miss> unmatched;
    std::vector<int> recNos;
    std::vector<QString> paths;
    std::map<int, QString> taken; // record -> the file that goes into it
    // The order by name decides which file wins when two decode to the same key: 7.jpg is taken
    // and 7.png is listed as unmatched. Hidden files are not asked for and so do not appear in
    // either list.
    for (const QFileInfo &file : folder.entryInfoList(QDir::Files, QDir::Name)) {
        // completeBaseName cuts at the last dot, so 3.5.png gives the key 3.5 and not 3.
        const auto key = KeyOfFileName(file.completeBaseName(), size_t(keyColumns.size()));
        // end() stands in when the name gave no key, which is why the missing key is tested before
        // the missing record below.
        const auto it = key ? recordOf.find(*key) : recordOf.end();
        if (!key) {
            unmatched.push_back({file.fileName(), QStringLiteral("The name does not hold %1 key values joined by _")
                                                      .arg(keyColumns.size())});
        } else if (it == recordOf.end()) {
            unmatched.push_back({file.fileName(), QStringLiteral("No record has %1").arg(recordText(keyColumns, *key))});
        } else if (const auto other = taken.find(it->second); other != taken.end()) {
            unmatched.push_back({file.fileName(), QStringLiteral("%1 goes into that record").arg(other->second)});
        } else {
            taken.emplace(it->second, file.fileName());
            // matched, recNos and paths grow together, so one index means the same file in all
            // three; the error text below depends on it. recNos holds record numbers from 1, while
            // the map holds positions from 0.
            matched.push_back({file.fileName(), file.size(), recordText(keyColumns, *key)});
            recNos.push_back(it->second + 1);
            paths.push_back(file.filePath());
        }
    }
    const QString engine = m_query->EngineWithoutRollback(field);
    const QString scope = m_query->Filtered()
                              ? QStringLiteral("records the filter shows")
                              : QStringLiteral("records of %1").arg(dac::QuoteIdent(f->SourceTable()));
    TImportPreview preview(folder.path(), f->FieldName(), matched, unmatched, engine, scope, m_window);
    // The second test keeps an empty list from being written even if the dialog comes back
    // accepted.
    if (prompter().execDialog(preview) != QDialog::Accepted || matched.empty())
        return;

    qint64 bytes = 0;
    // Starts one past the last index, which means that no particular file is to blame; a smaller
    // value picks the file to name in the error.
    size_t failedAt = paths.size();
    bool cancelled = false;
    QString failure;
    {
        const dac::Connection::Task task(*m_connection, QStringLiteral("Importing into %1").arg(f->FieldName()));
        LoopProgress progress(*m_connection, m_window, int(paths.size()));
        try {
            // The callback opens and reads file k when it is asked for it, so the folder is not
            // loaded up front. It reports progress first, which lets a cancel stop the import
            // before the next file is read.
            m_query->WriteColumnValues(
                field, recNos,
                [&](size_t k) {
                    progress.step(int(k), QStringLiteral("Importing into %1: file %2 of %3")
                                              .arg(dac::QuoteIdent(f->FieldName()), QLocale().toString(qint64(k + 1)),
                                                   QLocale().toString(qint64(paths.size()))));
                    QFile file(paths[k]);
                    if (!file.open(QIODevice::ReadOnly))
                        throw DorvaneError(QStringLiteral("Cannot open %1: %2").arg(file.fileName(), file.errorString()));
                    QByteArray data = file.readAll();
                    // readAll returns what it got and tells of a failure through error() alone;
                    // without this test part of a file would be stored as the whole value.
                    if (file.error() != QFileDevice::NoError)
                        throw DorvaneError(QStringLiteral("Cannot read %1: %2").arg(file.fileName(), file.errorString()));
                    bytes += data.size();
                    return data;
                },
                &failedAt);
        } catch (const Cancelled &) {
            cancelled = true;
        } catch (const DorvaneError &e) {
            // Kept as text and raised again further down, after the task and the progress dialog
            // have ended and the records have been refreshed where needed.
            failure = e.message();
        }
    }
    const QString kept = engine.isEmpty()
                             ? QStringLiteral("Nothing was stored: the table is as it was.")
                             : QStringLiteral("The table's engine (%1) cannot take writes back: the files before it "
                                              "stay stored.").arg(engine);
    if (cancelled || !failure.isEmpty()) {
        if (!engine.isEmpty())
            m_query->Refresh(); // show what was stored before the stop
        if (cancelled) {
            prompter().message(m_window, QMessageBox::Information, QStringLiteral("Import Folder"),
                               QStringLiteral("Import cancelled. ") + kept, QMessageBox::Ok, QMessageBox::Ok);
            return;
        }
        // With five files and failedAt at 2 the message names the third file and its record. With
        // failedAt still at 5 it gives the failure alone.
        const QString which = failedAt < paths.size()
                                  ? QStringLiteral("%1 (into %2) was refused:\n").arg(matched[failedAt].file,
                                                                                      matched[failedAt].record)
                                  : QString();
        throw DorvaneError(QStringLiteral("The folder was not imported. ") + which + failure + u'\n' + kept);
    }
    prompter().message(m_window, QMessageBox::Information, QStringLiteral("Import Folder"),
                       QStringLiteral("%1 imported into %2, %3.")
                           .arg(countText(qsizetype(paths.size()), "file", "files"), dac::QuoteIdent(f->FieldName()),
                                BlobSizeText(bytes)),
                       QMessageBox::Ok, QMessageBox::Ok);
}
