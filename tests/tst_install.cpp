// Installing the program: `cmake --install` into a temporary DESTDIR lays out a
// desktop program whose entry and AppStream data validate, whose icon is the
// window's picture and which starts from its entry's Exec line; CPack packs the
// same files into a .deb that depends on what the program loads.
#include "TestSupport.h"

#include "widgets/AppIcon.h"

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <csignal>

namespace {

// Installs the built program into a temporary directory once, then examines that tree and a
// package made from the same build. initTestCase fills destDir and sets prefix, which the later
// slots read through installed(), desktopFile() and metainfoFile(); Qt Test calls it before them.
// Command-line tools go through run(), which turns a failure to start, a crash or a hang into code
// -1 with a text for the failure message. The package test writes to its own directory and
// compares with the same expectedFiles() list as the installed tree.
const QString kAppId = QStringLiteral(DORVANE_APP_ID);
constexpr int kIconSizes[] = {DORVANE_ICON_SIZES};

struct Run
{
    int code = -1; // -1: did not start, crashed or hung
    // What the program printed, or, if it did not start or hung, a message that names it.
    QString output;
};

Run run(const QString &program, const QStringList &args,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    // Errors printed to standard error thus reach the failure text, and a check for empty output
    // covers both channels.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted())
        return {-1, program + QStringLiteral(": ") + p.errorString() + QStringLiteral(" (scripts/install-deps installs it)")};
    // Five minutes in place of QProcess's default of 30 seconds, since installing and packing run
    // through here too.
    if (!p.waitForFinished(300000)) {
        // The process has to be gone before p is destroyed; waiting after the kill also collects
        // what it had printed so far.
        p.kill();
        p.waitForFinished();
        return {-1, program + QStringLiteral(" hung: ") + QString::fromLocal8Bit(p.readAll())};
    }
    const QString out = QString::fromLocal8Bit(p.readAll());
    // exitCode() means an exit code only after a normal exit, so a crash is mapped to -1 and
    // cannot pass for success.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, out};
}

// The files a desktop installation consists of, relative to the prefix.
QStringList expectedFiles()
{
    QStringList files{QStringLiteral("bin/dorvane"),
                      QStringLiteral("share/applications/%1.desktop").arg(kAppId),
                      QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kAppId)};
    // The first arg() fills both places of %1, the second the %2: a size of 48 would give
    // share/icons/hicolor/48x48/apps/ and the id with .png.
    for (int size : kIconSizes)
        files << QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId);
    // Both users compare this list with a sorted listing, so the order must match; putting "usr/"
    // before each entry does not change it.
    files.sort();
    return files;
}

// The [Desktop Entry] group's keys (no locale variants are written).
QMap<QString, QString> readDesktopEntry(const QString &fileName)
{
    QFile file(fileName);
    QMap<QString, QString> keys;
    // An unreadable file gives an empty map, so the callers' comparisons fail on missing values.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // Further groups may repeat keys such as Name or Exec, and insert() would overwrite
            // the main group's values with them.
            inGroup = line == u"[Desktop Entry]";
            continue;
        }
        // The first '=' splits the line, so a value may contain more of them. Lines without one
        // (-1) or with nothing before it (0) are passed over.
        const qsizetype eq = line.indexOf(u'=');
        if (inGroup && eq > 0)
            keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return keys;
}

// Texts of the metainfo's elements by their path, e.g. "component/id".
QMultiMap<QString, QString> readMetainfo(const QString &fileName, QString *error)
{
    QFile file(fileName);
    QMultiMap<QString, QString> texts;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return texts;
    }
    QXmlStreamReader xml(&file);
    // The open elements from the root down: a start tag appends its name and an end tag removes
    // it, so the joined list is the path of the text being read.
    QStringList path;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            path << xml.name().toString();
            const QString type = xml.attributes().value(QLatin1String("type")).toString();
            // A type attribute is stored under the element's path plus '@', apart from its text: a
            // launchable of type desktop-id inside component gives "component/launchable@" with
            // the value "desktop-id".
            if (!type.isEmpty())
                texts.insert(path.join(u'/') + u'@', type);
            break;
        }
        case QXmlStreamReader::EndElement:
            path.removeLast();
            break;
        case QXmlStreamReader::Characters:
            // The indentation between elements arrives as characters too. simplified() joins a
            // text wrapped over several lines into one, so it can be searched for words.
            if (!xml.isWhitespace())
                texts.insert(path.join(u'/'), xml.text().toString().simplified());
            break;
        default:
            break;
        }
    }
    // atEnd() also turns true on a parse error, which ends the loop early. error is written only
    // on failure, so the caller passes an empty string and tests it afterwards.
    if (xml.hasError())
        *error = xml.errorString();
    return texts;
}

// The Debian name of this machine's architecture, as in a package's file name.
QString architecture()
{
    return run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).output.trimmed();
}

// Paths relative to root, sorted. Hidden and system entries count as well, so a stray dot file or
// a dangling link shows up in an exact comparison.
QStringList filesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace

// The slots share the one installation, which destDir removes when the test object is destroyed.
class TestInstall : public QObject
{
    Q_OBJECT

    QTemporaryDir destDir;
    QString prefix; // the installed /usr inside destDir

    // Needs prefix to be set: with an empty one the result would be a path such as /bin/dorvane on
    // the machine itself.
    QString installed(const QString &relative) const { return prefix + u'/' + relative; }
    QString desktopFile() const { return installed(QStringLiteral("share/applications/%1.desktop").arg(kAppId)); }
    QString metainfoFile() const { return installed(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kAppId)); }
    // The first word of the Exec line, without its arguments. value(0) gives an empty string if
    // the file, the key or the command is missing, where indexing would go out of range.
    QString execProgram() const
    {
        return QProcess::splitCommand(readDesktopEntry(desktopFile()).value(QStringLiteral("Exec"))).value(0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(destDir.isValid());
        prefix = destDir.path() + QStringLiteral("/usr");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // CMake puts DESTDIR in front of the destination, so the files are laid out as for a real
        // /usr but land in destDir.
        env.insert(QStringLiteral("DESTDIR"), destDir.path());
        const Run r = run(QStringLiteral(DORVANE_CMAKE),
                          {QStringLiteral("--install"), QStringLiteral(DORVANE_BUILD_DIR), QStringLiteral("--prefix"),
                           QStringLiteral("/usr")},
                          env);
        // A failure here makes Qt Test skip the other slots, which would have nothing to look at.
        QVERIFY2(r.code == 0, qPrintable(r.output));
    }

    void installsTheDesktopFilesOnly()
    {
        QStringList expected;
        for (const QString &file : expectedFiles())
            expected << QStringLiteral("usr/") + file;
        // The whole lists are compared, so a file installed by accident fails the test just as a
        // missing one does.
        QCOMPARE(filesUnder(destDir.path()), expected);
        QVERIFY(QFileInfo(installed(QStringLiteral("bin/dorvane"))).isExecutable());
    }

    void desktopEntryValidates()
    {
        const Run r = run(QStringLiteral("desktop-file-validate"), {desktopFile()});
        QVERIFY2(r.code == 0 && r.output.isEmpty(), qPrintable(r.output)); // warnings and hints included

        const QMap<QString, QString> entry = readDesktopEntry(desktopFile());
        QCOMPARE(entry.value("Type"), QStringLiteral("Application"));
        QCOMPARE(entry.value("Name"), QStringLiteral("Dorvane"));
        QVERIFY(!entry.value("GenericName").isEmpty());
        QVERIFY(entry.value("Comment").contains(QStringLiteral("MySQL")));
        // A list value may end in ';', which would otherwise yield an empty last category.
        const QStringList categories = entry.value("Categories").split(u';', Qt::SkipEmptyParts);
        QVERIFY2(categories.contains("Development") && categories.contains("Database"),
                 qPrintable(entry.value("Categories")));
        // The icon files are named after the id as well; the theme lookup finds them by this name.
        QCOMPARE(entry.value("Icon"), kAppId);
        QCOMPARE(entry.value("Terminal"), QStringLiteral("false"));
        // A launcher finds the program on PATH, where the prefix's bin/ is.
        QCOMPARE(QStandardPaths::findExecutable(execProgram(), {installed(QStringLiteral("bin"))}),
                 installed(QStringLiteral("bin/dorvane")));
    }

    void metainfoValidates()
    {
        // Without --no-net the validator would also check the web addresses in the file, and the
        // result would depend on the network.
        const Run r = run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfoFile()});
        QVERIFY2(r.code == 0, qPrintable(r.output));

        QString error;
        const QMultiMap<QString, QString> meta = readMetainfo(metainfoFile(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(meta.value("component@"), QStringLiteral("desktop-application"));
        QCOMPARE(meta.value("component/id"), kAppId);
        QCOMPARE(meta.value("component/name"), QStringLiteral("Dorvane"));
        // The component and the desktop entry must name each other.
        QCOMPARE(meta.value("component/launchable"), kAppId + QStringLiteral(".desktop"));
        QCOMPARE(meta.value("component/launchable@"), QStringLiteral("desktop-id"));
        QCOMPARE(meta.value("component/provides/binary"), execProgram());
        // Several paragraphs share one path, hence values(); value() would return just one of
        // them.
        QVERIFY(meta.values("component/description/p").join(u' ').contains(QStringLiteral("MariaDB")));
        QVERIFY(meta.values("component/description/ul/li").size() >= 2);
        const QString screenshot = meta.value("component/screenshots/screenshot/image");
        QVERIFY2(screenshot.startsWith(QStringLiteral("https://")) && screenshot.endsWith(QStringLiteral(".png")),
                 qPrintable(screenshot));
    }

    void iconIsTheWindowsPicture_data()
    {
        QTest::addColumn<int>("size");
        // One row for each size, so a failure names the size and the others still run.
        for (int size : kIconSizes)
            QTest::addRow("%dx%d", size, size) << size;
    }

    void iconIsTheWindowsPicture()
    {
        QFETCH(int, size);
        const QString file = installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId));
        const QImage icon(file);
        QVERIFY2(!icon.isNull(), qPrintable(file));
        QCOMPARE(icon.size(), QSize(size, size));
        // Where the window's icon has this size it must be that very image.
        const QIcon window = AppIcon();
        // For a size the icon lacks, pixmap() would scale another picture or return a smaller one,
        // so the picture is drawn at that size directly.
        const QPixmap drawn = window.availableSizes().contains(QSize(size, size)) ? window.pixmap(size, size)
                                                                                  : AppIconPixmap(size);
        // QImage's comparison takes the pixel format into account, and a loaded PNG and a pixmap's
        // image may differ in it.
        QCOMPARE(icon.convertToFormat(QImage::Format_ARGB32), drawn.toImage().convertToFormat(QImage::Format_ARGB32));
    }

    void startsFromItsEntryOffscreen()
    {
        // A fresh home keeps the started program away from the user's own settings, and its files
        // go when the test ends.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_DIRS"), installed(QStringLiteral("share")) + QStringLiteral(":/usr/share"));
        // In front of the old PATH, so the installed program wins over another copy on the
        // machine.
        env.insert(QStringLiteral("PATH"), installed(QStringLiteral("bin")) + u':' + env.value(QStringLiteral("PATH")));

        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(home.path());
        const QStringList exec = QProcess::splitCommand(readDesktopEntry(desktopFile()).value(QStringLiteral("Exec")));
        QVERIFY(!exec.isEmpty());
        // Looked up in the installed bin/ here, because QProcess resolves a bare name by the
        // test's own PATH and not by the one in env.
        program.start(QStandardPaths::findExecutable(exec.first(), {installed(QStringLiteral("bin"))}), exec.mid(1));
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
        // Still running after four seconds counts as started; an exit before that is a failure
        // whatever its code.
        const bool endedEarly = program.waitForFinished(4000);
        QVERIFY2(!endedEarly, qPrintable(QStringLiteral("ended with %1: %2")
                                             .arg(program.exitCode())
                                             .arg(QString::fromLocal8Bit(program.readAllStandardError()))));
        // Sends SIGTERM on Unix. For a process ended by a signal QProcess reports a crash exit
        // with the signal's number as exitCode(), which the check below relies on.
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
        // Ended by the signal itself or by a clean exit, not by a crash on the way out.
        const bool clean = program.exitStatus() == QProcess::NormalExit ? program.exitCode() == 0
                                                                       : program.exitCode() == SIGTERM;
        QVERIFY2(clean, qPrintable(QStringLiteral("exit %1, status %2: %3")
                                       .arg(program.exitCode())
                                       .arg(program.exitStatus())
                                       .arg(QString::fromLocal8Bit(program.readAllStandardError()))));
    }

    void packsADebOfTheSameFiles()
    {
        QTemporaryDir out;
        QVERIFY(out.isValid());
        // -B sends the package to out, so an older package in the build directory cannot be picked
        // up.
        const Run pack = run(QStringLiteral(DORVANE_CPACK), {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out.path(),
                                                       QStringLiteral("--config"),
                                                       QStringLiteral(DORVANE_BUILD_DIR "/CPackConfig.cmake")});
        QVERIFY2(pack.code == 0, qPrintable(pack.output));
        const QStringList debs = QDir(out.path()).entryList({QStringLiteral("dorvane_*.deb")}, QDir::Files);
        // Also guards debs.first() below, which needs a list that is not empty.
        QCOMPARE(debs.size(), 1);
        const QString deb = out.filePath(debs.first());

        // The argument after the script becomes $0, so the path needs no quoting inside it. The
        // exit code is that of tar, the last command in the pipe.
        const Run list = run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("dpkg-deb --fsys-tarfile \"$0\" | tar -t"), deb});
        QCOMPARE(list.code, 0);
        QStringList files;
        // tar lists directories with a final '/', and those are dropped. "./usr/bin/dorvane"
        // becomes "bin/dorvane", while a file outside ./usr/ keeps its "./" and makes the
        // comparison fail.
        for (const QString &line : list.output.split(u'\n', Qt::SkipEmptyParts))
            if (!line.endsWith(u'/'))
                files << QString(line).remove(QRegularExpression("^\\./usr/"));
        files.sort();
        QCOMPARE(files, expectedFiles());

        const Run version = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Version")});
        QCOMPARE(version.output.trimmed(), QStringLiteral(DORVANE_VERSION));
        // With version 1.2 on amd64 the name would be dorvane_1.2_amd64.deb.
        QCOMPARE(debs.first(), QStringLiteral("dorvane_%1_%2.deb").arg(QStringLiteral(DORVANE_VERSION), architecture()));

        const Run depends = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Depends")});
        QCOMPARE(depends.code, 0);
        QStringList names;
        // Cuts the version condition off: "libfoo1 (>= 1.2)" becomes "libfoo1". Of alternatives
        // joined by '|' the first name alone is kept.
        for (const QString &dep : depends.output.split(u',', Qt::SkipEmptyParts))
            names << dep.trimmed().section(u' ', 0, 0);
        // Linked libraries (found by dpkg-shlibdeps) and what is loaded at run time; since
        // Debian 13 some libraries' packages carry "t64" (their 64-bit time_t rebuild).
        for (const char *needed : {"libqt6widgets6", "libqscintilla2-qt6-15", "libmariadb3", "libglib2.0-0",
                                   "qt6-qpa-plugins", "qt6-image-formats-plugins", "adwaita-icon-theme"})
            QVERIFY2(names.contains(QLatin1String(needed)) || names.contains(needed + QStringLiteral("t64")),
                     qPrintable(needed + QStringLiteral(" missing in: ") + depends.output));
    }
};

DORVANE_TEST_MAIN(TestInstall)
#include "tst_install.moc"
