// Recognising binary values, file types and icons, fitting and decoding pictures.
#include "TestSupport.h"

#include "dac/Connection.h"
#include "dac/Query.h"
#include "lob/BlobPicture.h"
#include "lob/BlobRecognition.h"
#include "platform/FileTypes.h"
#include "widgets/PictureControl.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QGroupBox>
#include <QVBoxLayout>

#include <memory>

class TestBlobs : public QObject
{
    Q_OBJECT

    std::unique_ptr<dac::Connection> m_connection;
    std::unique_ptr<dac::Query> m_query;

    static QByteArray fixture(const char *name)
    {
        QFile f(QStringLiteral(DORVANE_FIXTURES "/") + QLatin1String(name));
        if (!f.open(QIODevice::ReadOnly))
            qFatal("missing fixture %s", name);
        return f.readAll();
    }

    void run(const QString &sql)
    {
        m_query->SetSQL(sql);
        m_query->Execute();
    }

    // The value as the current record of an open result.
    dac::Field *valueField(const std::optional<QByteArray> &value)
    {
        run(QStringLiteral("DELETE FROM blobs"));
        run(QStringLiteral("SELECT id, v FROM blobs"));
        m_query->Append();
        m_query->FieldByName(QStringLiteral("id"))->SetAsString(QStringLiteral("1"));
        if (value)
            m_query->FieldByName(QStringLiteral("v"))->SetAsBytes(*value);
        m_query->Post();
        run(QStringLiteral("SELECT id, v FROM blobs"));
        return m_query->FieldByName(QStringLiteral("v"));
    }

private Q_SLOTS:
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
        run(QStringLiteral("DROP DATABASE IF EXISTS tst_blobs"));
        run(QStringLiteral("CREATE DATABASE tst_blobs"));
        m_connection->SetDatabase(QStringLiteral("tst_blobs"));
        run(QStringLiteral("CREATE TABLE blobs (id INT PRIMARY KEY, v LONGBLOB)"));
    }

    void cleanupTestCase()
    {
        run(QStringLiteral("DROP DATABASE IF EXISTS tst_blobs"));
    }

    void recognition_data()
    {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<QString>("extent");
        QTest::addColumn<QString>("category");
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

    void hexTextTakesTwelveBytes()
    {
        QCOMPARE(HexText(QByteArray::fromHex("00112233445566778899AABBCC")),
                 QStringLiteral("00112233445566778899AABB"));
        QCOMPARE(HexText(QByteArray::fromHex("0a")), QStringLiteral("0A"));
    }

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

    void fitting()
    {
        QFETCH(QSize, picture);
        QFETCH(bool, stretched);
        QFETCH(QRect, expected);
        const TFit fit = FitPicture(picture.width(), picture.height(), 176, 103, stretched);
        QCOMPARE(fit.geometry, expected);
        QCOMPARE(fit.stretch, stretched);
    }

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

    void extensionInfo()
    {
        TExtension pdf;
        GetExtensionInfo(QStringLiteral(".pdf"), pdf);
        QCOMPARE(pdf.Extension, QStringLiteral(".pdf"));
        QVERIFY2(pdf.TypeName.contains(QStringLiteral("PDF")), qPrintable(pdf.TypeName));

        TExtension unknown;
        GetExtensionInfo(QStringLiteral(".zzqqx"), unknown);
        QVERIFY(unknown.Extension.isEmpty() && unknown.TypeName.isEmpty() && unknown.OpenCommand.isEmpty());

        for (const char *ext : {"", ".pdf", ".zzqqx", ".mp3"})
            QVERIFY2(!GetExtensionIcon(QLatin1String(ext)).isNull(), ext);
    }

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
        TPictureControl control(&panel);
        ShowBlobPicture(field, &control);
        QVERIFY(control.HasPicture());
        QVERIFY(control.Stretch());
        QCOMPARE(control.IsAnimated(), animated);
        QCOMPARE(control.toolTip(), QString());
        const QSize g = control.PictureSize();
        QCOMPARE(control.geometry(), FitPicture(g.width(), g.height(), 176, 103, true).geometry);
    }

    void sidewaysPhotoIsShownUpright()
    {
        // A JPEG stored 40 x 30 with an EXIF orientation of 6 (turn right).
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QByteArray jpeg;
        QBuffer out(&jpeg);
        out.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&out, "JPEG"));
        const QByteArray app1 = QByteArray::fromHex("FFE10022" "457869660000" "49492A0008000000"
                                                    "0100" "120103000100000006000000" "00000000");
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
        QCOMPARE(control.geometry(), QRect(0, 0, 176, 103));

        ShowBlobPicture(valueField(QByteArray("<html>hello</html>")), &control);
        QVERIFY(control.HasPicture());
        QVERIFY(!control.Stretch());
        QCOMPARE(control.toolTip(), QString());

        TExtent e;
        dac::Field *empty = valueField(QByteArray(""));
        GetBlobExtent(empty, e);
        QCOMPARE(e.Extent, QString());
        ShowBlobPicture(empty, &control);
        QVERIFY(!control.HasPicture());

        ShowBlobPicture(valueField(fixture("sample.png")), &control);
        QVERIFY(control.HasPicture());
        ShowBlobPicture(valueField(std::nullopt), &control);
        QVERIFY(!control.HasPicture());
    }

    void refitFollowsThePanel()
    {
        QGroupBox box(QStringLiteral("picture"));
        auto *layout = new QVBoxLayout(&box);
        auto *panel = new QWidget;
        layout->addWidget(panel);
        auto *control = new TPictureControl(panel);
        box.resize(180, 140);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        ShowBlobPicture(valueField(fixture("sample.png")), control); // 40 x 30
        RefitPicture(control);
        const int chrome = box.height() - panel->height();
        QCOMPARE(control->width(), panel->width());
        QCOMPARE(control->height(), int(30.0 / 40.0 * panel->width()));
        QCOMPARE(box.height(), control->height() + chrome);
        const QRect once = control->geometry();
        const int boxHeight = box.height();
        RefitPicture(control);
        QCOMPARE(control->geometry(), once);
        QCOMPARE(box.height(), boxHeight);
    }
};

DORVANE_TEST_MAIN(TestBlobs)
#include "tst_blobs.moc"
