/*
 * Splits clipboard text into a flat list of cells and deals them into rows counted by line feeds;
 * cell() reads that list row by row, and withDecimalPoint() rewrites short comma decimals.
 */
#include "widgets/clipboardtable.h"

#include <QRegularExpression>

#include <algorithm>

QString ClipboardTable::mimeType()
{
    return QStringLiteral("application/x-table-data");
}

ClipboardTable ClipboardTable::parse(const QString& content)
{
    ClipboardTable table;
    QStringList cells = content.split(QRegularExpression(QStringLiteral("\n|\t")));
    while (!cells.isEmpty() && cells.constLast().isEmpty())
        cells.removeLast();
    if (cells.isEmpty())
        return table;

    table.m_cells = cells;
    // Example: "1\t2\n3\t4\n" has two line feeds and, once the trailing empty cell is dropped,
    // four cells, so it is two rows of two.
    const int rows = std::max(content.count(QLatin1Char('\n')), 1);
    if (cells.size() % rows != 0) {
        table.m_status = Status::Uneven;
        return table;
    }
    table.m_status = Status::Valid;
    table.m_rowCount = rows;
    table.m_columnCount = cells.size() / rows;
    return table;
}

QString ClipboardTable::cell(int row, int column) const
{
    if (m_status != Status::Valid || row < 0 || row >= m_rowCount || column < 0
        || column >= m_columnCount)
        return QString();
    // Valid means the cell count equals rows times columns, so the checked row and column keep
    // this product inside m_cells.
    return m_cells.at(row * m_columnCount + column);
}

QString ClipboardTable::withDecimalPoint(const QString& text)
{
    static const QRegularExpression decimalComma(QStringLiteral("^[\\+|\\-]?[0-9](\\,[0-9]*)?$"));
    if (!decimalComma.match(text).hasMatch())
        return text;
    QString converted = text;
    converted.replace(QLatin1Char(','), QLatin1Char('.'));
    return converted;
}
