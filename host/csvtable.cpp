/*
 * Reads and writes CSV tables held in a CsvTable. parse picks the separator (comma, semicolon or
 * tab) from the header line. It then splits the bytes into records, takes the first record as the
 * header, requires every other record to have the header's field count, and keeps the line where
 * each row starts for error messages. read adds file access and puts the path before any parse
 * error, while toCsv writes header and rows back with quoting that parse reads back as the same
 * cells, and toNumber reads a cell as a number.
 */
#include "csvtable.h"

#include <QFile>

#include <algorithm>
#include <iterator>

namespace {

constexpr char separatorCandidates[3] = { ',', ';', '\t' };

/// The candidate found most often outside quotes in the header line, the first line that
/// is not blank (blank lines are no records).
QChar detectSeparator(const QByteArray& text)
{
    // Each count belongs to the candidate at the same index in separatorCandidates.
    int counts[3] = { 0, 0, 0 };
    bool quoted = false;
    bool lineHasContent = false;
    for (const char c : text) {
        // A doubled quote toggles twice, so it leaves the quoted state unchanged.
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == '\n' || c == '\r')) {
            // Leading blank lines are skipped; the scan stops at the end of the first line with
            // content.
            if (lineHasContent)
                break;
            continue;
        } else if (!quoted) {
            for (int i = 0; i < 3; ++i)
                counts[i] += c == separatorCandidates[i];
        }
        lineHasContent = true;
    }
    // Ties go to the earlier candidate, so a header with no candidate at all yields a comma.
    int best = 0;
    for (int i = 1; i < 3; ++i)
        if (counts[i] > counts[best])
            best = i;
    return QLatin1Char(separatorCandidates[best]);
}

} // namespace

CsvTable CsvTable::parse(const QByteArray& bytes)
{
    QByteArray text = bytes;
    // A UTF-8 byte order mark at the start of the file is dropped before any other scan.
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    // Text files hold no NUL bytes; without this check a binary file reads as one header.
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        throw std::runtime_error(QStringLiteral("line %1: a NUL byte: this is not a text file")
                                     .arg(text.left(nul).count('\n') + 1)
                                     .toStdString());
    CsvTable table;
    table.separator = detectSeparator(text);
    const char separator = table.separator.toLatin1();

    QVector<QStringList> records;
    QVector<int> recordLines;
    QStringList record;
    QByteArray field;
    bool quoted = false;
    bool fieldWasQuoted = false;
    bool recordHasContent = false;
    // line counts every newline, including those inside quoted fields; recordLine keeps the line
    // where the current record began, for messages about that record.
    int line = 1;
    int recordLine = 1;
    auto endField = [&] {
        // Byte order marks starting a field are dropped, as JSON readers drop one starting
        // a string: kept, a stored text would change when the data set is opened again.
        QString text = QString::fromUtf8(field);
        int marks = 0;
        while (marks < text.size() && text.at(marks) == QChar(0xFEFF))
            ++marks;
        record.append(text.mid(marks));
        // A quoted empty field counts as content, so a line holding only "" is a record and not a
        // blank line.
        recordHasContent = recordHasContent || !field.isEmpty() || fieldWasQuoted;
        field.clear();
        fieldWasQuoted = false;
    };
    auto endRecord = [&] {
        endField();
        // A blank line is one empty unquoted field and is dropped; a line of only separators has
        // several fields and is kept.
        if (recordHasContent || record.size() > 1) {
            records.append(record);
            recordLines.append(recordLine);
        }
        record.clear();
        recordHasContent = false;
    };
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (quoted) {
            // Inside quotes a doubled quote is a literal quote and consumes both characters.
            if (c == '"' && i + 1 < text.size() && text.at(i + 1) == '"') {
                field.append('"');
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                if (c == '\n')
                    ++line;
                field.append(c);
            }
            continue;
        }
        if (c == '"') {
            // A quote may open a field only when the field so far is whitespace, which is then
            // discarded.
            if (!field.trimmed().isEmpty())
                throw std::runtime_error(
                    QStringLiteral("line %1: a quote inside an unquoted field").arg(line)
                        .toStdString());
            field.clear();
            quoted = true;
            fieldWasQuoted = true;
        } else if (c == separator) {
            endField();
        } else if (c == '\n') {
            endRecord();
            // Outside quotes a carriage return is dropped, so CRLF files read like LF files;
            // inside quotes it is kept.
            recordLine = ++line;
        } else if (c != '\r') {
            field.append(c);
        }
    }
    // An unclosed quote is reported at the line where its record began, not at the end of the
    // file.
    if (quoted)
        throw std::runtime_error(
            QStringLiteral("line %1: a quoted field is not closed").arg(recordLine).toStdString());
    // Flushes a last record without a trailing newline; after a trailing newline this is an empty
    // record and is dropped.
    endRecord();

    if (records.isEmpty())
        throw std::runtime_error("the file holds no header line");
    // rowLines stays parallel to rows once the header's line is removed.
    table.header = records.takeFirst();
    recordLines.removeFirst();
    for (int i = 0; i < records.size(); ++i) {
        if (records.at(i).size() != table.header.size())
            throw std::runtime_error(QStringLiteral("line %1: expected %2 fields, found %3")
                                         .arg(recordLines.at(i))
                                         .arg(table.header.size())
                                         .arg(records.at(i).size())
                                         .toStdString());
    }
    table.rows = records;
    table.rowLines = recordLines;
    return table;
}

CsvTable CsvTable::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
    try {
        return parse(file.readAll());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, e.what()).toStdString());
    }
}

QByteArray CsvTable::toCsv() const
{
    // Every candidate separator is quoted, not only this one: the reader detects the
    // separator from the header line, and an unquoted tab in a comma file could win.
    auto quote = [](const QString& cell) {
        const bool plain = std::none_of(cell.cbegin(), cell.cend(), [](QChar c) {
            return c == QLatin1Char('"') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
                || std::find(std::begin(separatorCandidates), std::end(separatorCandidates),
                       c.toLatin1())
                != std::end(separatorCandidates);
        });
        if (plain)
            return cell;
        QString escaped = cell;
        escaped.replace(QLatin1String("\""), QLatin1String("\"\""));
        return QLatin1Char('"') + escaped + QLatin1Char('"');
    };
    QString out;
    auto writeRow = [&](const QStringList& row) {
        QStringList cells;
        cells.reserve(row.size());
        for (const QString& cell : row)
            cells.append(quote(cell));
        // A record of one empty field would be a blank line, which readers skip: the row
        // would be lost.
        if (row.size() == 1 && row.first().isEmpty())
            cells.first() = QStringLiteral("\"\"");
        // Rows are joined with this table's detected separator, so a re-read detects the same one.
        out += cells.join(separator) + QLatin1Char('\n');
    };
    writeRow(header);
    for (const QStringList& row : rows)
        writeRow(row);
    return out.toUtf8();
}

bool CsvTable::toNumber(const QString& cell, double* value) const
{
    bool ok = false;
    const QString trimmed = cell.trimmed();
    *value = trimmed.toDouble(&ok);
    // With a semicolon separator a single decimal comma is accepted, so "3,5" reads as 3.5;
    // "1,234,5" stays invalid.
    if (!ok && separator == QLatin1Char(';') && trimmed.count(QLatin1Char(',')) == 1)
        *value = QString(trimmed).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    return ok;
}
