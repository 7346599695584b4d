#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <stdexcept>

/// A CSV file held as text cells: a header row and data rows of equal width.
///
/// Reading detects the separator (comma, semicolon or tab) from the header line, accepts
/// quoted fields ("" is a quote inside them, line breaks allowed), CRLF line ends and a
/// UTF-8 byte order mark, and skips blank lines. A row of another width than the header
/// is refused with its line number, and so is a NUL byte (binary files are no CSV).
struct CsvTable
{
    QStringList header;
    QVector<QStringList> rows;
    QChar separator = QLatin1Char(',');
    /// The line each row starts on, counted from 1 (after parse(); blank lines and line
    /// breaks inside quotes make it differ from the row number).
    QVector<int> rowLines;

    /// Throws std::runtime_error "line N: ..." for malformed input.
    static CsvTable parse(const QByteArray& text);
    /// Reads and parses @p path; throws std::runtime_error naming the file when unreadable.
    static CsvTable read(const QString& path);

    /// The table as CSV text with this separator, quoting fields where needed.
    QByteArray toCsv() const;

    /// A cell as a number: C locale, and with a decimal comma when the separator is ";".
    bool toNumber(const QString& cell, double* value) const;
};
