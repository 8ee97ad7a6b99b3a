// Recognising binary values, file types and icons, fitting and decoding pictures.
#include "TestSupport.h"

#include "dac/Connection.h"
#include "dac/Query.h"
#include "lob/BlobPicture.h"
#include "lob/BlobRecognition.h"
#include "platform/FileTypes.h"
#include "widgets/FileIcons.h"
#include "widgets/PictureControl.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QGroupBox>
#include <QVBoxLayout>

#include <memory>

// Drives blob recognition, picture fitting and picture display, partly as pure functions on
// hand-written bytes and partly through a live database. For display tests a value is inserted
// into a one-row table and read back, and the resulting field is handed to a picture control in a
// small panel, whose geometry, hint and pixels are then compared. The connection, query and table
// are shared by the whole run, so they are created before the first test and the table is emptied
// for each new value. The static builders at the end assemble EXIF blocks, PNG and WebP chunks and
// a GIF byte by byte, so that a test knows exactly what the decoder receives.
class TestBlobs : public QObject
{
    Q_OBJECT

    std::unique_ptr<dac::Connection> m_connection;
    // Holds a raw pointer to the connection, so it is declared after it: members are destroyed in
    // reverse order and the query goes first.
    std::unique_ptr<dac::Query> m_query;

    // Reads a whole sample file from the directory given by the build. A file that can't be opened
    // ends the run through qFatal rather than failing one test, so callers need not check for an
    // empty result.
    static QByteArray fixture(const char *name)
    {
        QFile f(QStringLiteral(DORVANE_FIXTURES "/") + QLatin1String(name));
        if (!f.open(QIODevice::ReadOnly))
            qFatal("missing fixture %s", name);
        return f.readAll();
    }

    // Runs one statement on the shared query, replacing its SQL. Anything still needed from an
    // earlier result has to be used before the next call.
    void run(const QString &sql)
    {
        m_query->SetSQL(sql);
        m_query->Execute();
    }

    // The value as the current record of an open result.
    dac::Field *valueField(const std::optional<QByteArray> &value)
    {
        // Each value is stored under id 1, the primary key, so the earlier row must go first or
        // the insert would clash. The SELECT that follows then opens an empty result for Append to
        // work on.
        run(QStringLiteral("DELETE FROM blobs"));
        run(QStringLiteral("SELECT id, v FROM blobs"));
        m_query->Append();
        m_query->FieldByName(QStringLiteral("id"))->SetAsString(QStringLiteral("1"));
        // With nullopt the column is left unset, which gives NULL. An empty array is still
        // assigned, so the two cases stay distinct.
        if (value)
            m_query->FieldByName(QStringLiteral("v"))->SetAsBytes(*value);
        m_query->Post();
        // Selecting again makes the test see the value as read back from the table, not the one
        // held in the edit buffer. The field belongs to the shared query, so a test finishes with
        // it before calling valueField again.
        run(QStringLiteral("SELECT id, v FROM blobs"));
        return m_query->FieldByName(QStringLiteral("v"));
    }

private Q_SLOTS:
    // Qt Test calls this once before the other slots. The connection opens without a database
    // because the test database does not exist yet; it is created first and then selected, and the
    // table is created inside it.
    void initTestCase()
    {
        QuietOffscreenWarnings();
        const TestServer server = TestServer::fromEnvironment();
        m_connection = std::make_unique<dac::Connection>();
        m_connection->Server = server.host;
        m_connection->Port = server.port;
        m_connection->Username = server.user;
        m_connection->Password = server.password;
        m_connection->Open();
        m_query = std::make_unique<dac::Query>(m_connection.get());
        // Clears what an interrupted earlier run may have left, since CREATE DATABASE would
        // otherwise fail.
        run(QStringLiteral("DROP DATABASE IF EXISTS tst_blobs"));
        run(QStringLiteral("CREATE DATABASE tst_blobs"));
        m_connection->SetDatabase(QStringLiteral("tst_blobs"));
        run(QStringLiteral("CREATE TABLE blobs (id INT PRIMARY KEY, v LONGBLOB)"));
    }

    // Qt Test calls this after the last test, while the shared query and connection still exist.
    void cleanupTestCase()
    {
        run(QStringLiteral("DROP DATABASE IF EXISTS tst_blobs"));
    }

    // Each row gives leading bytes as hex digits with the expected extension and category; two
    // empty strings mean that the value is not recognised.
    void recognition_data()
    {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<QString>("extent");
        QTest::addColumn<QString>("category");
        // Cursor and TGA values can both start 00 00 02 00, so the rows pin the tie-break. 01 00
        // (1 image) and FF 00 (255) with a zero reserved byte at offset 9 give a cursor. A count
        // of 0, a count of 00 01 (256), a reserved byte of 01, or a value of just 8 bytes gives
        // TGA. In "cur inside a byte" the digits 2000100 begin at the second digit of E2, off a
        // byte boundary. FF FE has the MP3 sync bits but is the UTF-16 byte order mark, so it must
        // stay unrecognised.
        const struct { const char *name, *hex, *extent, *category; } rows[] = {
            {"exe", "4D5A900003", ".exe", "EXE"},
            {"gif", "4749463839", ".gif", "IMAGE"},
            {"bmp", "424D9A0E", ".bmp", "IMAGE"},
            {"jpeg JFIF", "FFD8FFE000104A464946", ".jpg", "IMAGE"},
            {"jpeg EXIF", "FFD8FFE1001845786966", ".jpg", "IMAGE"},
            {"jpeg other marker", "FFD8FFDB0043", ".jpg", "IMAGE"},
            {"ico", "0000010001", ".ico", "IMAGE"},
            {"png", "89504E470D0A1A0A", ".png", "IMAGE"},
            {"tif", "49492A0008", ".tif", "IMAGE"},
            {"tif big-endian", "4D4D002A00000008", ".tif", "IMAGE"},
            {"cur inside a byte", "ABCDE2000100A0", ".cur", "GRAPHIC"},
            {"wmf", "D7CDC69A0000", ".wmf", "IMAGE"},
            {"cursor", "00000200010020200000", ".cur", "IMAGE"},
            {"cursor of 255 images", "00000200" "FF00" "1010" "0000", ".cur", "IMAGE"},
            {"cursor cut short is tga", "0000020001002020", ".tga", "GRAPHIC"},
            {"tga", "00000200000000000000", ".tga", "GRAPHIC"},
            {"tga, 256 images", "00000200000120200000", ".tga", "GRAPHIC"},
            {"tga, entry reserved set", "00000200010020200001", ".tga", "GRAPHIC"},
            {"rar", "526172211A07", ".rar", "ARCHIVE"},
            {"zip", "504B0304", ".zip", "ARCHIVE"},
            {"7z", "377ABCAF271C", ".7z", "ARCHIVE"},
            {"tar", "506963", ".tar", "ARCHIVE"},
            {"gzip", "1F8B0800", ".tar.gz", "ARCHIVE"},
            {"bz2", "425A683931", ".tar.bz2", "ARCHIVE"},
            {"ra", "2E7261FD00", ".ra", "REAL_M"},
            {"rm", "2E524D4600", ".rm", "REAL_M"},
            {"ram", "7274737000", ".ram", "REAL_M"},
            {"3gp", "00000018667479703367", ".3gp", "REAL_M"},
            {"avi", "52494646AABBCC004156", ".avi", "WIN_M"},
            {"wmv", "3026B2758E66", ".wmv", "WIN_M"},
            {"mpg", "000001BA2100", ".mpg", "WIN_M"},
            {"mp4", "00000018667479706973", ".mp4", "REAL_M"},
            {"mp4 isom", "000000206674797069736F6D", ".mp4", "REAL_M"},
            {"mp4 mp41", "00000018667479706D703431", ".mp4", "REAL_M"},
            {"mp4 mp42 in 24 bytes", "00000018667479706D703432", ".mp4", "REAL_M"},
            {"heic", "00000018667479706865696300000000", ".heic", "IMAGE"},
            {"heix", "000000186674797068656978", ".heic", "IMAGE"},
            {"mif1", "0000001C667479706D696631", ".heic", "IMAGE"},
            {"avif", "000000206674797061766966", ".avif", "IMAGE"},
            {"mov ftyp qt", "0000001466747970717420202005", ".mov", "REAL_M"},
            {"ftyp unknown brand", "00000018667479706461736800", "", ""},
            {"moov at byte 4", "000000146D6F6F76", ".mov", "REAL_M"},
            {"mdat at byte 4", "000000006D646174", ".mov", "REAL_M"},
            {"wide at byte 4", "0000000877696465", ".mov", "REAL_M"},
            {"free at byte 4", "0000000866726565", ".mov", "REAL_M"},
            {"skip at byte 4", "00000008736B6970", ".mov", "REAL_M"},
            {"pnot at byte 4", "00000014706E6F74", ".mov", "REAL_M"},
            {"C source", "696E74206D61696E2829", "", ""},
            {"Lorem ipsum", "4C6F72656D20697073756D", "", ""},
            {"other m word at byte 4", "000000146D6F6F6E", "", ""},
            {"flv", "464C560105", ".flv", "REAL_M"},
            {"swf", "4657530A", ".swf", "FLASH"},
            {"mp3 with ID3", "4944330300", ".mp3", "WIN_M"},
            {"mp3 frame", "FFFB9064", ".mp3", "WIN_M"},
            {"mpeg 2.5 frame", "FFE39064", ".mp3", "WIN_M"},
            {"lone FF", "FF", "", ""},
            {"FF without sync", "FFD0", "", ""},
            {"utf-16le text", "FFFE480069002100", "", ""},
            {"amr", "2321414D520A", ".amr", "REAL_M"},
            {"ape", "4D41432096", ".ape", "AUDIO"},
            {"flac", "664C614300", ".flac", "AUDIO"},
            {"m4a", "00000020667479704D34412000000000", ".m4a", "REAL_M"},
            {"ogg", "4F67675300", ".ogg", "AUDIO"},
            {"vqf", "5457494E31", ".vqf", "AUDIO"},
            {"wav", "52494646AABBCC0057415645", ".wav", "WIN_M"},
            {"torrent", "64383A616E6E", ".torrent", "OTHER"},
            {"pdf", "255044462D312E34", ".pdf", "DOCUMENT"},
            {"mdb", "00010000537461", ".mdb", "OFFICE"},
            {"webp", "52494646AABBCC0057454250", ".webp", "IMAGE"},
            {"html", "3C68746D6C3E", "", ""},
            {"empty", "", "", ""},
        };
        for (const auto &r : rows)
            QTest::newRow(r.name) << QByteArray(r.hex) << QString::fromLatin1(r.extent)
                                  << QString::fromLatin1(r.category);
    }

    // Turns the row's digits into bytes and back through HexText, so recognition gets the same
    // kind of text as for a real value: upper case and cut to twelve bytes. Rows longer than that,
    // such as "heic" with 16 bytes, are decided by their first twelve.
    void recognition()
    {
        QFETCH(QByteArray, hex);
        QFETCH(QString, extent);
        QFETCH(QString, category);
        const QByteArray bytes = QByteArray::fromHex(hex);
        TExtent e;
        RecognizeHexText(HexText(bytes), e);
        QCOMPARE(e.Extent, extent);
        QCOMPARE(e.Category, category);
    }

    // Twelve bytes are just enough for formats that name themselves at offset 8: in an MP4 the box
    // size takes bytes 0 to 3, "ftyp" 4 to 7 and the brand 8 to 11. A shorter limit would cut the
    // brand off.
    void hexTextTakesTwelveBytes()
    {
        QCOMPARE(HexText(QByteArray::fromHex("00112233445566778899AABBCC")),
                 QStringLiteral("00112233445566778899AABB"));
        // Lower-case input comes out in upper case, and the leading zero is kept, so each byte is
        // two digits.
        QCOMPARE(HexText(QByteArray::fromHex("0a")), QStringLiteral("0A"));
    }

    // The panel is 176 x 103. A picture at least as wide as it is high fills the width, even if it
    // then overflows: 640 x 480 becomes 176 x 132, and its top is (103 - 132) / 2 = -14.5, cut to
    // -14. A taller one fills the height: 480 x 640 becomes 77 x 103 with its left edge at 49. An
    // unstretched icon gets the whole panel, and a picture of size 0 x 0 must not cause a division
    // by zero.
    void fitting_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<bool>("stretched");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("wide") << QSize(640, 480) << true << QRect(0, -14, 176, 132);
        QTest::newRow("tall") << QSize(480, 640) << true << QRect(49, 0, 77, 103);
        QTest::newRow("flat") << QSize(100, 50) << true << QRect(0, 7, 176, 88);
        QTest::newRow("icon") << QSize(32, 32) << false << QRect(0, 0, 176, 103);
        QTest::newRow("no height") << QSize(0, 0) << true << QRect(88, 0, 0, 103);
    }

    // Checks the rectangle and also that the stretch choice is passed on unchanged in the result.
    void fitting()
    {
        QFETCH(QSize, picture);
        QFETCH(bool, stretched);
        QFETCH(QRect, expected);
        const TFit fit = FitPicture(picture.width(), picture.height(), 176, 103, stretched);
        QCOMPARE(fit.geometry, expected);
        QCOMPARE(fit.stretch, stretched);
    }

    // With a leading quote, the text up to the next quote is kept and the arguments are dropped. A
    // command without quotes comes back whole, arguments included, while an opening quote with no
    // partner gives an empty string.
    void commandQuoting_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("cut");
        QTest::newRow("quoted path and arguments") << "\"/opt/my viewer/view\" \"%f\"" << "/opt/my viewer/view";
        QTest::newRow("unquoted stays whole") << "evince %U" << "evince %U";
        QTest::newRow("one quote only") << "\"/bin/x" << "";
        QTest::newRow("empty") << "" << "";
    }

    void commandQuoting()
    {
        QFETCH(QString, command);
        QFETCH(QString, cut);
        QCOMPARE(CutQuotedCommand(command), cut);
    }

    // A known extension fills the record, while an unknown one leaves all three strings empty. The
    // type name is matched by a fragment because its full wording can differ between systems.
    void extensionInfo()
    {
        TExtension pdf;
        GetExtensionInfo(QStringLiteral(".pdf"), pdf);
        QCOMPARE(pdf.Extension, QStringLiteral(".pdf"));
        QVERIFY2(pdf.TypeName.contains(QStringLiteral("PDF")), qPrintable(pdf.TypeName));

        TExtension unknown;
        GetExtensionInfo(QStringLiteral(".zzqqx"), unknown);
        QVERIFY(unknown.Extension.isEmpty() && unknown.TypeName.isEmpty() && unknown.OpenCommand.isEmpty());

        // An icon has to exist even for an empty or unknown extension, so callers can draw the
        // result without a null check.
        for (const char *ext : {"", ".pdf", ".zzqqx", ".mp3"})
            QVERIFY2(!GetExtensionIcon(QLatin1String(ext)).isNull(), ext);
    }

    // Real files in the formats the control should decode; only the GIF row expects an animation.
    void samples_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("extent");
        QTest::addColumn<bool>("animated");
        QTest::newRow("png") << QByteArray("sample.png") << ".png" << false;
        QTest::newRow("jpeg JFIF") << QByteArray("sample-jfif.jpg") << ".jpg" << false;
        QTest::newRow("jpeg EXIF") << QByteArray("sample-exif.jpg") << ".jpg" << false;
        QTest::newRow("animated gif") << QByteArray("anim.gif") << ".gif" << true;
        QTest::newRow("bmp") << QByteArray("sample.bmp") << ".bmp" << false;
        QTest::newRow("ico") << QByteArray("sample.ico") << ".ico" << false;
        QTest::newRow("cursor") << QByteArray("sample.cur") << ".cur" << false;
        QTest::newRow("tiff") << QByteArray("sample.tif") << ".tif" << false;
        QTest::newRow("webp") << QByteArray("sample.webp") << ".webp" << false;
    }

    // Takes each file through the database, then checks recognition and display on the same field.
    // Both steps use it before the query runs again.
    void samples()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, extent);
        QFETCH(bool, animated);
        dac::Field *field = valueField(fixture(file.constData()));
        TExtent e;
        GetBlobExtent(field, e);
        QCOMPARE(e.Extent, extent);
        QCOMPARE(e.Category, QStringLiteral("IMAGE"));

        QWidget panel;
        panel.resize(176, 103);
        // The control is declared after its parent panel and so is destroyed first. In the other
        // order the panel's destructor would delete a child that lives on the stack.
        TPictureControl control(&panel);
        ShowBlobPicture(field, &control);
        QVERIFY(control.HasPicture());
        QVERIFY(control.Stretch());
        QCOMPARE(control.IsAnimated(), animated);
        // An empty hint tells a decoded picture from the fallback icon, which carries a hint when
        // decoding fails.
        QCOMPARE(control.toolTip(), QString());
        // The expected rectangle is worked out from the size the control reports, so this checks
        // that the two agree, not what the sample's dimensions are.
        const QSize g = control.PictureSize();
        QCOMPARE(control.geometry(), FitPicture(g.width(), g.height(), 176, 103, true).geometry);
    }

    // Checks that the turn reaches the reported size, the fitted rectangle and the pixels alike.
    // 30 x 40 is the size after turning; fitted to a height of 103 it is 77 wide, and (176 - 77) /
    // 2 puts it at 49.
    void sidewaysPhotoIsShownUpright()
    {
        // A JPEG stored 40 x 30 with an EXIF orientation of 6 (turn right).
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QByteArray jpeg;
        QBuffer out(&jpeg);
        out.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&out, "JPEG"));
        // The segment length 0x0022 is 34: 2 for the length itself, 6 for the Exif header, 8 for
        // the TIFF header, 2 for the entry count, 12 for the entry and 4 for the next-IFD offset.
        // The marker FFE1 is not counted, and a wrong length would make the reader lose the
        // following segment.
        const QByteArray app1 = QByteArray::fromHex("FFE10022" "457869660000" "49492A0008000000"
                                                    "0100" "120103000100000006000000" "00000000");
        // Offset 2 is just behind the start-of-image marker FFD8, which has to stay first.
        jpeg.insert(2, app1);

        QWidget panel;
        panel.resize(176, 103);
        TPictureControl control(&panel);
        ShowBlobPicture(valueField(jpeg), &control);
        QCOMPARE(control.PictureSize(), QSize(30, 40));
        QCOMPARE(control.geometry(), QRect(49, 0, 77, 103));
        const QPixmap shown = control.CurrentPixmap();
        QVERIFY2(shown.height() > shown.width(), "decoded upright");
    }

    // One control is reused for all the values, so each step also checks that nothing of the
    // previous value remains.
    void valuesThatAreNotPictures()
    {
        QWidget panel;
        panel.resize(176, 103);
        TPictureControl control(&panel);

        // Text that looks like a bitmap: its kind's icon, a hint, and no failure.
        ShowBlobPicture(valueField(QByteArray("BM is not a bitmap at all")), &control);
        QVERIFY(control.HasPicture());
        QVERIFY(!control.Stretch());
        QVERIFY(!control.toolTip().isEmpty());
        // The icon is not stretched, so the control covers the whole panel instead of taking a
        // picture's proportions.
        QCOMPARE(control.geometry(), QRect(0, 0, 176, 103));

        ShowBlobPicture(valueField(QByteArray("<html>hello</html>")), &control);
        QVERIFY(control.HasPicture());
        QVERIFY(!control.Stretch());
        // Unrecognised data shows an icon without a hint. The hint of the failed bitmap was still
        // set before this call, so this also shows that it is cleared.
        QCOMPARE(control.toolTip(), QString());

        TExtent e;
        // An empty value, unlike an unrecognised one, shows nothing at all, not even an icon.
        dac::Field *empty = valueField(QByteArray(""));
        GetBlobExtent(empty, e);
        QCOMPARE(e.Extent, QString());
        ShowBlobPicture(empty, &control);
        QVERIFY(!control.HasPicture());

        // Puts a picture back first; otherwise the NULL check below would pass on a control that
        // was already empty.
        ShowBlobPicture(valueField(fixture("sample.png")), &control);
        QVERIFY(control.HasPicture());
        ShowBlobPicture(valueField(std::nullopt), &control);
        QVERIFY(!control.HasPicture());
    }

    // Checks that refitting adapts the height of the surrounding box to the picture, and that
    // repeating it changes nothing.
    void refitFollowsThePanel()
    {
        QGroupBox box(QStringLiteral("picture"));
        auto *layout = new QVBoxLayout(&box);
        auto *panel = new QWidget;
        layout->addWidget(panel);
        // These widgets are on the heap because ownership follows the parents: the layout gives
        // the panel to the box, the panel owns the control, and the box on the stack deletes them
        // all.
        auto *control = new TPictureControl(panel);
        box.resize(180, 140);
        box.show();
        // The layout must have run before the panel's width is used, and this waits until the
        // window is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        ShowBlobPicture(valueField(fixture("sample.png")), control); // 40 x 30
        RefitPicture(control);
        // What the box needs besides the panel: frame, title and margins. It is measured after the
        // first refit, so the height check below amounts to the panel being exactly as high as the
        // control.
        const int chrome = box.height() - panel->height();
        QCOMPARE(control->width(), panel->width());
        QCOMPARE(control->height(), int(30.0 / 40.0 * panel->width()));
        QCOMPARE(box.height(), control->height() + chrome);
        // A second refit starts from the height the first one set. If it counted the chrome twice
        // or rounded again, the box would creep with each call.
        const QRect once = control->geometry();
        const int boxHeight = box.height();
        RefitPicture(control);
        QCOMPARE(control->geometry(), once);
        QCOMPARE(box.height(), boxHeight);
    }

    // Orientation 3 is a half turn, 6 a quarter turn to the right and 8 one to the left. The red
    // quarter is stored at the top left, so it ends at the bottom right, top right and bottom left
    // in turn; 6 and 8 also swap width and height.
    void exifTurnOfPngAndWebp_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QByteArray>("exif");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QPoint>("redCorner"); // (0 left | 1 right, 0 top | 1 bottom)
        const QSize wide(40, 20), tall(20, 40);
        // The length is given explicitly because the literal contains zero bytes and would
        // otherwise end after "Exif".
        const QByteArray header("Exif\0\0", 6);
        QByteArray farIfd = exifOrientation(6);
        // Bytes 4 to 7 hold the IFD offset, which becomes 0xFFFFFFF0 in little-endian order.
        // Adding 16 to it in 32 bits wraps to 0, so the row also covers a bounds check that could
        // overflow.
        farIfd.replace(4, 4, QByteArray::fromHex("F0FFFFFF"));
        QTest::newRow("png 1") << QByteArray("png") << exifOrientation(1) << wide << QPoint(0, 0);
        QTest::newRow("png 3") << QByteArray("png") << exifOrientation(3) << wide << QPoint(1, 1);
        QTest::newRow("png 6") << QByteArray("png") << exifOrientation(6) << tall << QPoint(1, 0);
        QTest::newRow("png 8") << QByteArray("png") << exifOrientation(8) << tall << QPoint(0, 1);
        QTest::newRow("png 6 big-endian") << QByteArray("png") << exifOrientation(6, true) << tall << QPoint(1, 0);
        QTest::newRow("webp 1") << QByteArray("webp") << exifOrientation(1) << wide << QPoint(0, 0);
        QTest::newRow("webp 3") << QByteArray("webp") << exifOrientation(3) << wide << QPoint(1, 1);
        QTest::newRow("webp 6") << QByteArray("webp") << exifOrientation(6) << tall << QPoint(1, 0);
        QTest::newRow("webp 8 Exif header") << QByteArray("webp") << header + exifOrientation(8) << tall << QPoint(0, 1);
        // Malformed data leaves the picture as stored.
        QTest::newRow("png cut in its entry") << QByteArray("png") << exifOrientation(6).left(16) << wide << QPoint(0, 0);
        QTest::newRow("png orientation 9") << QByteArray("png") << exifOrientation(9) << wide << QPoint(0, 0);
        QTest::newRow("webp IFD past the end") << QByteArray("webp") << farIfd << wide << QPoint(0, 0);
    }

    // Saves the image without EXIF data, adds the block by hand, and then finds the turn by
    // looking for the red corner. Size alone would not tell 1 from 3, or 6 from 8.
    void exifTurnOfPngAndWebp()
    {
        QFETCH(QByteArray, format);
        QFETCH(QByteArray, exif);
        QFETCH(QSize, shown);
        QFETCH(QPoint, redCorner);
        // Stored 40 x 20: the top left quarter red, the rest blue.
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(Qt::blue);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x)
                image.setPixel(x, y, qRgb(255, 0, 0));
        QByteArray bytes;
        QBuffer out(&bytes);
        out.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&out, format.constData(), 100)); // lossless WebP: the corners keep their colours
        // The canvas size passed for WebP is the stored 40 x 20, before any turn.
        bytes = format == "png" ? withPngExif(bytes, exif) : withWebpExif(bytes, exif, image.size());

        // A panel smaller than the picture: the decode is scaled before it is turned.
        QWidget panel;
        panel.resize(30, 30);
        TPictureControl control(&panel);
        ShowBlobPicture(valueField(bytes), &control);
        QCOMPARE(control.PictureSize(), shown);
        QCOMPARE(control.geometry(), FitPicture(shown.width(), shown.height(), 30, 30, true).geometry);
        const QImage decoded = control.CurrentPixmap().toImage();
        // The upright picture fits as 30 x 15 and the turned one as 15 x 30. Scaling to the final
        // size without swapping the sides before the turn would give the wrong shape here.
        QCOMPARE(decoded.size(), control.size());
        for (int cx : {0, 1})
            for (int cy : {0, 1}) {
                // A factor of 0 or 1 picks the first or last column and row, so the loops visit
                // the four corners.
                const QRgb p = decoded.pixel(cx * (decoded.width() - 1), cy * (decoded.height() - 1));
                // Compares the channels instead of exact colours, since scaling can blend them.
                // The other three corners must be blue, so a picture that is red all over fails
                // too.
                QCOMPARE(qRed(p) > qBlue(p), QPoint(cx, cy) == redCorner);
            }
    }

    // A frame decoded for a small panel must not just be enlarged later. 16 x 8 gives 40 x 20 in
    // the first panel and 176 x 88 in the second, and the pixmap must have the new size after the
    // refit.
    void animationIsDecodedAgainWhenThePanelGrows()
    {
        QWidget panel;
        panel.resize(40, 40);
        TPictureControl control(&panel);
        ShowBlobPicture(valueField(twoFrameGif(16, 8)), &control);
        QVERIFY(control.IsAnimated());
        QCOMPARE(control.CurrentPixmap().size(), QSize(40, 20));
        panel.resize(176, 103);
        RefitPicture(&control);
        QCOMPARE(control.geometry(), FitPicture(16, 8, 176, 103, true).geometry);
        const QImage frame = control.CurrentPixmap().toImage();
        QCOMPARE(frame.size(), control.size());
        // Sampled at the outer edges, away from the border between the halves where scaling mixes
        // red and blue, so exact colours can be expected.
        QCOMPARE(QColor(frame.pixel(0, frame.height() / 2)), QColor(Qt::red));
        QCOMPARE(QColor(frame.pixel(frame.width() - 1, frame.height() / 2)), QColor(Qt::blue));
    }

private:
    // v as `width` bytes in the given byte order.
    static QByteArray uintBytes(quint32 v, int width, bool bigEndian)
    {
        QByteArray b;
        for (int i = 0; i < width; ++i)
            b += char(v >> 8 * (bigEndian ? width - 1 - i : i));
        return b;
    }

    // TIFF-structured EXIF data: a header and one IFD holding only the Orientation tag.
    static QByteArray exifOrientation(int orientation, bool bigEndian = false)
    {
        QByteArray b(bigEndian ? "MM" : "II");
        // 42, IFD0 right after the header, one entry: Orientation, one SHORT; no next IFD
        const int fields[][2] = {{42, 2}, {8, 4}, {1, 2}, {0x0112, 2}, {3, 2}, {1, 4}, {orientation, 2}, {0, 2}, {0, 4}};
        for (const auto &f : fields)
            b += uintBytes(quint32(f[0]), f[1], bigEndian);
        return b;
    }

    // An eXIf chunk right after IHDR (8 bytes of signature, 25 of IHDR).
    static QByteArray withPngExif(QByteArray png, const QByteArray &exif)
    {
        const QByteArray body = "eXIf" + exif;
        // The length counts the data without the chunk type, while the checksum covers type and
        // data. PNG numbers are big-endian whatever order the EXIF block inside uses.
        return png.insert(33, uintBytes(exif.size(), 4, true) + body + uintBytes(Crc32(body), 4, true));
    }

    // An EXIF chunk at the end of the RIFF; EXIF needs the extended header with its flag set.
    static QByteArray withWebpExif(QByteArray webp, const QByteArray &exif, QSize canvas)
    {
        // The first chunk starts at 12, after "RIFF", the size and "WEBP". Its type and length
        // take 8 bytes, so an existing VP8X chunk has its flags at byte 20 and just needs the EXIF
        // bit added. Otherwise a new 10-byte one goes in front of the image data, with the canvas
        // sides stored minus one: 40 x 20 as 39 and 19.
        if (webp.mid(12, 4) == "VP8X")
            webp[20] = char(webp[20] | 0x08);
        else
            webp.insert(12, "VP8X" + uintBytes(10, 4, false) + uintBytes(0x08, 4, false)
                                + uintBytes(canvas.width() - 1, 3, false) + uintBytes(canvas.height() - 1, 3, false));
        webp += "EXIF" + uintBytes(exif.size(), 4, false) + exif;
        // RIFF chunks start at even offsets, so an odd one gets a padding byte that its own length
        // does not count.
        if (exif.size() % 2)
            webp += '\0';
        // This comes last because the size field covers everything after its first 8 bytes,
        // including the chunks and padding just added.
        return webp.replace(4, 4, uintBytes(webp.size() - 8, 4, false));
    }

    // Two frames of w x h (w, h < 256), the left half red and the right half blue.
    static QByteArray twoFrameGif(int w, int h)
    {
        // LZW codes of 3 bits: a clear code (4) before every two pixels keeps the table from growing.
        QByteArray lzw;
        quint32 bits = 0;
        int held = 0;
        // Packs codes from the lowest bit up, as GIF requires. The first three codes 4, 0, 0 make
        // 9 bits: the byte 04 is written and one bit waits in `bits` for the next code.
        auto put = [&](quint32 code) {
            bits |= code << held;
            for (held += 3; held >= 8; held -= 8, bits >>= 8)
                lzw += char(bits & 0xFF);
        };
        for (int i = 0; i < w * h; ++i) {
            if (i % 2 == 0)
                put(4);
            put(i % w < w / 2 ? 0 : 1);
        }
        put(5); // end of information
        // Writes the last incomplete byte, its unused high bits zero; without it the end code
        // could be cut off.
        if (held)
            lzw += char(bits & 0xFF);
        const QByteArray size = uintBytes(w, 2, false) + uintBytes(h, 2, false);
        // control block (100 ms), image at 0, 0 without a colour table, code size 2, one sub-block
        const QByteArray frame = QByteArray::fromHex("21F904000A000000" "2C00000000") + size + '\0' + '\2'
                                 + char(lzw.size()) + lzw + '\0';
        // a global table of two colours: red, blue
        return "GIF89a" + size + QByteArray::fromHex("800000" "FF0000" "0000FF") + frame + frame + ';';
    }
};

// The generated moc code is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
DORVANE_TEST_MAIN(TestBlobs)
#include "tst_blobs.moc"
