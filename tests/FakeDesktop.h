#pragma once

// A desktop of the test's own: applications registered in private XDG folders,
// each a script that notes the file it was given, waits until the test lets it
// go, saves new bytes into the file as editors do when told to, and exits.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

class FakeDesktop
{
public:
    // Must come before anything asks the desktop's registry: it reads its folders once.
    // "Fake Editor" is the default for each type, "Fake Other" is offered too.
    explicit FakeDesktop(const QStringList &types)
    {
        QDir root(m_dir.path());
        root.mkpath(QStringLiteral("data/applications"));
        root.mkpath(QStringLiteral("config"));
        root.mkpath(QStringLiteral("bin"));
        qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toUtf8());
        const QString script = root.filePath(QStringLiteral("bin/fake-app"));
        write(script, QStringLiteral(
                          "#!/bin/sh\n"
                          "d='%1'; app=$1; file=$2; base=$(basename \"$file\")\n"
                          "echo \"$app $file\" >> \"$d/log\"\n"
                          "while [ ! -e \"$d/go-$base\" ]; do sleep 0.05; done\n"
                          "if [ -e \"$d/next-$base\" ]; then\n"
                          "  if [ -e \"$d/in-place\" ]; then cat \"$d/next-$base\" > \"$file\";\n"
                          "  else cp \"$d/next-$base\" \"$file.part\" && mv -f \"$file.part\" \"$file\"; fi\n"
                          "fi\n"
                          "rm -f \"$d/go-$base\" \"$d/next-$base\"\n")
                          .arg(m_dir.path())
                          .toUtf8());
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString types_ = types.join(u';') + u';';
        for (const auto &[id, name] : {std::pair{"fake-editor", "Fake Editor"}, std::pair{"fake-other", "Fake Other"}})
            write(root.filePath(QStringLiteral("data/applications/%1.desktop").arg(QLatin1String(id))),
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2 %3 %f\nMimeType=%4\n")
                      .arg(QLatin1String(name), script, QLatin1String(id), types_)
                      .toUtf8());
        QString list = QStringLiteral("[Default Applications]\n");
        for (const QString &t : types)
            list += t + QStringLiteral("=fake-editor.desktop\n");
        list += QStringLiteral("[Added Associations]\n");
        for (const QString &t : types)
            list += t + QStringLiteral("=fake-editor.desktop;fake-other.desktop;\n");
        write(root.filePath(QStringLiteral("config/mimeapps.list")), list.toUtf8());
    }

    // A desktop with no applications at all, its file types still known. Must come
    // before anything asks the desktop's registry.
    static void withoutApplications(const QString &dir)
    {
        QDir root(dir);
        root.mkpath(QStringLiteral("data"));
        root.mkpath(QStringLiteral("config"));
        root.mkpath(QStringLiteral("share"));
        QFile::link(QStringLiteral("/usr/share/mime"), root.filePath(QStringLiteral("share/mime")));
        qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_DIRS", root.filePath(QStringLiteral("share")).toUtf8());
    }

    // An application still waiting would outlive the test and hold its output open.
    ~FakeDesktop()
    {
        for (const QString &line : started())
            release(line.section(u' ', 1));
        QTest::qWait(200);
    }

    // Each start so far: "<application> <file>".
    QStringList started() const
    {
        QFile log(m_dir.filePath(QStringLiteral("log")));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    // Waits for the n-th start and returns the file it was given.
    QString waitForStart(int n) const
    {
        [&] { QTRY_VERIFY_WITH_TIMEOUT(started().size() >= n, 10000); }();
        return started().value(n - 1).section(u' ', 1);
    }
    // Lets the application of `file` go: it saves `bytes` into it first, when given.
    void release(const QString &file, const std::optional<QByteArray> &bytes = std::nullopt, bool inPlace = false)
    {
        const QString base = QFileInfo(file).fileName();
        if (inPlace)
            write(m_dir.filePath(QStringLiteral("in-place")), {});
        else
            QFile::remove(m_dir.filePath(QStringLiteral("in-place")));
        if (bytes)
            write(m_dir.filePath(QStringLiteral("next-") + base), *bytes);
        write(m_dir.filePath(QStringLiteral("go-") + base), {});
    }
    // Whether the application of `file` has finished with it.
    bool done(const QString &file) const
    {
        return !QFileInfo::exists(m_dir.filePath(QStringLiteral("go-") + QFileInfo(file).fileName()));
    }

private:
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
    }

    QTemporaryDir m_dir;
};
