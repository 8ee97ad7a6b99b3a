// The About box and the version data reader.
#include "TestSupport.h"

#include "about/About_Dorvane_U.h"
#include "about/VersionInfo.h"
#include "app/MainForm_U.h"
#include "widgets/LinkLabel.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <vector>

using namespace std::string_view_literals;

// Collects the addresses the desktop was asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls this by its name as a string, so it must stay a slot taking one QUrl.
    void open(const QUrl &url) { opened << url; }
};

namespace {
// Two 16-bit words, low byte first: 09 04 and b0 04 read as 0409 and 04b0, which together name the
// block 040904b0 used in the keys below.
constexpr auto kEnglish = "\x09\x04\xb0\x04"sv;

struct Resource
{
    std::vector<VersionEntry> entries;
    // The span only points into entries, so the Resource must outlive its use; reader() keeps its
    // copy in a local for that reason.
    VersionData data() const { return VersionData(std::span(entries)); }
};
} // namespace

// Lets QTest carry a Resource in a data column. It has to stand outside the unnamed namespace,
// since the macro specialises a Qt template.
Q_DECLARE_METATYPE(Resource)

class TestAbout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QuietOffscreenWarnings(); }

    void programVersionData()
    {
        // Reads the program's own data through the one-argument overload, so these literals must
        // change along with the program's version.
        TVersionInfos v;
        GetVersionInfos(v);
        QCOMPARE(v.ProductName, QStringLiteral("Dorvane"));
        QCOMPARE(v.FileDescription, QStringLiteral("Dorvane"));
        QCOMPARE(v.InternalName, QStringLiteral("Dorvane"));
        QCOMPARE(v.ProductVersion, QStringLiteral("2.1"));
        QCOMPARE(v.ShortVersion, QStringLiteral("2.1"));
        QCOMPARE(v.FileVersion, QStringLiteral("2.1.10.5"));
        // Checked first, so that the comparison below cannot pass on two empty strings.
        QVERIFY(!v.CompanyName.isEmpty());
        QCOMPARE(v.LegalCopyright, v.CompanyName);
        QCOMPARE(v.OriginalFilename, QString());
        QCOMPARE(v.LegalTradeMarks, QString());
        QCOMPARE(v.Comments, QString());
        QCOMPARE(v.Author, QString());
    }

    // Qt Test pairs this with reader() by the _data suffix and runs that once per row. After the
    // entries, each row lists the expected name, short version and file version.
    void reader_data()
    {
        QTest::addColumn<Resource>("resource");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shortVersion");
        QTest::addColumn<QString>("fileVersion");

        QTest::newRow("no version data") << Resource{} << "" << "" << "";
        // The strings are there, but nothing says which block to use, and the reader must not fall
        // back on one it happens to find.
        QTest::newRow("no translation table")
            << Resource{{{"\\StringFileInfo\\040904b0\\ProductName", "Dorvane"},
                         {"\\StringFileInfo\\040904b0\\ProductVersion", "2.1"}}}
            << "" << "" << "";
        // Two bytes are half an entry, so this counts as having no translation.
        QTest::newRow("short translation entry")
            << Resource{{{"\\VarFileInfo\\Translation", "\x09\x04"sv},
                         {"\\StringFileInfo\\040904b0\\ProductName", "Dorvane"}}}
            << "" << "" << "";
        // The first four bytes give 040704e4 and the next four 040904b0. The block for the second
        // is listed first, so finding Richtig proves that the table's order decides, not the order
        // of the entries. 3.4.5 is shortened to 3.4.
        QTest::newRow("block named by the first translation, lower-case hex")
            << Resource{{{"\\VarFileInfo\\Translation", "\x07\x04\xe4\x04\x09\x04\xb0\x04"sv},
                         {"\\StringFileInfo\\040904b0\\ProductName", "Wrong block"},
                         {"\\StringFileInfo\\040704e4\\ProductName", "Richtig"},
                         {"\\StringFileInfo\\040704e4\\ProductVersion", "3.4.5"}}}
            << "Richtig" << "3.4" << "";
        // The short version is what stands before the second dot; with no dot at all it is empty
        // rather than 21, and the other fields are still read.
        QTest::newRow("version without a dot")
            << Resource{{{"\\VarFileInfo\\Translation", kEnglish},
                         {"\\StringFileInfo\\040904b0\\ProductName", "Dorvane"},
                         {"\\StringFileInfo\\040904b0\\ProductVersion", "21"},
                         {"\\StringFileInfo\\040904b0\\FileVersion", "2.1.10.5"}}}
            << "Dorvane" << "" << "2.1.10.5";
        QTest::newRow("no product name")
            << Resource{{{"\\VarFileInfo\\Translation", kEnglish},
                         {"\\StringFileInfo\\040904b0\\ProductVersion", "2.1.10.5"}}}
            << "" << "2.1" << "";
        // The sv suffix keeps the final NUL as part of the value. Blanks around each part of the
        // version go too, so 7. 3.1 gives 7.3.
        QTest::newRow("blanks and control characters trimmed")
            << Resource{{{"\\VarFileInfo\\Translation", kEnglish},
                         {"\\StringFileInfo\\040904b0\\ProductName", "\t Dorvane \r\n\0"sv},
                         {"\\StringFileInfo\\040904b0\\ProductVersion", " 7. 3.1 "}}}
            << "Dorvane" << "7.3" << "";
        QTest::newRow("key case ignored")
            << Resource{{{"\\VarFileInfo\\Translation", kEnglish},
                         {"\\stringfileinfo\\040904B0\\productname", "Dorvane"}}}
            << "Dorvane" << "" << "";
    }

    void reader()
    {
        QFETCH(Resource, resource);
        QFETCH(QString, name);
        QFETCH(QString, shortVersion);
        QFETCH(QString, fileVersion);
        const VersionData data = resource.data();
        TVersionInfos v;
        GetVersionInfos(data, v);
        QCOMPARE(v.ProductName, name);
        QCOMPARE(v.ShortVersion, shortVersion);
        QCOMPARE(v.FileVersion, fileVersion);
    }

    void aboutBoxShowsNameAndVersionAndClosesWithEnter()
    {
        QString caption, name, version;
        QSize size;
        QWidget *focus = nullptr;
        QWidget *okButton = nullptr;
        bool stillOpenAfterEscape = false;
        // ShowAboutBox blocks until the box closes, so the keys must come from a call queued
        // beforehand, which the box's event loop runs. Results go into locals because a failed
        // check in here would leave only the lambda.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<TAbout_Dorvane_F *>(QApplication::activeModalWidget());
            if (!box)
                return;
            caption = box->windowTitle();
            size = box->size();
            name = box->findChild<QLabel *>("LabProductName")->text();
            version = box->findChild<QLabel *>("LabProductVersion")->text();
            // This pointer and the next are only compared as addresses once the box has closed,
            // never followed.
            focus = box->focusWidget();
            okButton = box->findChild<QPushButton *>("BitBtn3");
            // Escape has to leave the box open; Enter then goes to whichever widget holds the
            // focus, as it would from a keyboard.
            QTest::keyClick(box->focusWidget(), Qt::Key_Escape);
            stillOpenAfterEscape = box->isVisible();
            QTest::keyClick(box->focusWidget(), Qt::Key_Return);
            if (box->isVisible())
                box->close(); // keep the test from hanging; the checks below fail
        });
        TMainForm_F window;
        window.show();
        QVERIFY(ShowAboutBox(&window));
        // Stays null if the box never came up, and rules out two null pointers matching in the
        // next check.
        QVERIFY(okButton);
        QCOMPARE(focus, okButton);
        QCOMPARE(caption, QStringLiteral("About"));
        QCOMPARE(size, QSize(220, 259));
        QCOMPARE(name, QStringLiteral("Dorvane"));
        QCOMPARE(version, QStringLiteral("Version: 2.1"));
        QVERIFY(stillOpenAfterEscape);
        QVERIFY(!QApplication::activeModalWidget());
    }

    void closeBoxIsNotOk()
    {
        QTimer::singleShot(0, [] {
            if (QWidget *box = QApplication::activeModalWidget())
                box->close();
        });
        // Closing the window without OK must give false, and the box must also work with no
        // parent.
        QVERIFY(!ShowAboutBox(nullptr));
    }

    void linksOpenTheirTargetsAndKeepTheBoxOpen()
    {
        UrlRecorder recorder;
        // Clicked addresses go to the recorder instead of starting a browser or mail program.
        for (const char *scheme : {"http", "https", "mailto"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &recorder, "open");
        bool openAfterClicks = false;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<TAbout_Dorvane_F *>(QApplication::activeModalWidget());
            if (!box)
                return;
            auto *web = box->findChild<TLinkLabel *>("Label7");
            // Clicked twice to show that a link still works after its first use, hence equal
            // entries 0 and 1 below.
            QTest::mouseClick(web, Qt::LeftButton);
            QTest::mouseClick(web, Qt::LeftButton);
            QTest::mouseClick(box->findChild<TLinkLabel *>("Label3"), Qt::LeftButton);
            QTest::mouseClick(box->findChild<QPushButton *>("sBitBtn2"), Qt::LeftButton);
            openAfterClicks = box->isVisible();
            // Ends the modal loop; without it ShowAboutBox would not return.
            box->findChild<QPushButton *>("BitBtn3")->click();
        });
        QVERIFY(ShowAboutBox(nullptr));
        // Done ahead of the checks, since a failing one returns from the test at once and would
        // skip it.
        for (const char *scheme : {"http", "https", "mailto"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        QVERIFY(openAfterClicks);
        // Two clicks on the web link, one on the mail link and one on the button, recorded in that
        // order.
        QCOMPARE(recorder.opened.size(), 4);
        QCOMPARE(recorder.opened.at(0), recorder.opened.at(1));
        // The prefix test accepts both http and https.
        QVERIFY(recorder.opened.at(0).scheme().startsWith(QStringLiteral("http")));
        QCOMPARE(recorder.opened.at(2).scheme(), QStringLiteral("mailto"));
        QVERIFY(recorder.opened.at(2).path().contains(u'@'));
        QVERIFY(recorder.opened.at(3).scheme().startsWith(QStringLiteral("http")));
        QVERIFY(recorder.opened.at(3) != recorder.opened.at(0));
    }

    void aboutButtonOpensAFreshBoxEachTime()
    {
        ScopedPrompter answers;
        QStringList versions;
        QList<QObject *> boxes;
        // Runs in place of the dialog's own loop, so no timer is needed here to reach the open
        // box.
        answers->onDialog = [&](QDialog &dialog) {
            boxes << &dialog;
            versions << dialog.findChild<QLabel *>("LabProductVersion")->text();
            return int(QDialog::Accepted);
        };
        TMainForm_F window;
        QTest::mouseClick(window.findChild<QPushButton *>("BitBtnAbout"), Qt::LeftButton);
        QTest::mouseClick(window.findChild<QPushButton *>("BitBtnAbout"), Qt::LeftButton);
        QCOMPARE(versions, QStringList({"Version: 2.1", "Version: 2.1"}));
        QVERIFY(window.findChildren<TAbout_Dorvane_F *>().isEmpty()); // destroyed after closing
        // This list holds message and choice boxes, not dialogs, so zero means that no message
        // came up along the way.
        QCOMPARE(answers->boxes.size(), 0);
    }
};

// The moc include below is needed because the Q_OBJECT classes are defined in this source file and
// not in a header.
DORVANE_TEST_MAIN(TestAbout)
#include "tst_about.moc"
