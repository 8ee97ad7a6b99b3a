#include "common/FUNC_PROC_U.h"

#include "platform/Memory.h"

#include <QTextDocument>

#include <cmath>

QString FormatMemoryUsed(std::uint64_t bytes, const QLocale &locale)
{
    const auto tenths = static_cast<qulonglong>(std::llround(double(bytes) / 1024.0 * 10.0));
    QString text = locale.toString(qulonglong(tenths / 10));
    if (const auto fraction = tenths % 10; fraction != 0)
        text += locale.decimalPoint() + locale.toString(fraction);
    return QStringLiteral("Memory Used:  ") + text + QStringLiteral(" KB");
}

QString GetMemoryUsedText(const QString &statmPath)
{
    const auto bytes = platform::residentBytes(statmPath);
    return bytes ? FormatMemoryUsed(*bytes) : QString();
}

QString GetMemoryUsedText()
{
    const auto bytes = platform::residentBytes();
    return bytes ? FormatMemoryUsed(*bytes) : QString();
}

void TrimWorkingSet()
{
    if (platform::residentBytes())
        platform::trimHeap();
}

QString WithFullStop(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

QString TrimText(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= u' ')
        ++first;
    while (last > first && text.at(last - 1).unicode() <= u' ')
        --last;
    return text.mid(first, last - first);
}

QString PlainToolTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
