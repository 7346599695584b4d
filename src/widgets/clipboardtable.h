#pragma once

#include <QString>
#include <QStringList>

/// Rectangular block of cell texts read from clipboard text, as spreadsheet programs and
/// TableView::copy() write it: cells separated by tabs, rows by line feeds.
///
/// The text is split at every tab and line feed, and empty cells at the very end are
/// dropped. The row count is the number of line feeds, or 1 without any; the cells are
/// then dealt out row by row. Text without a final line feed therefore counts one row
/// fewer than it has lines ("a\tb\nc\td" is one row of four cells), and text whose cell
/// count is not a multiple of the row count is Uneven. Parsing never fails otherwise and
/// accepts any text.
class ClipboardTable
{
public:
    enum class Status {
        Empty, ///< no cells: empty text, or only separators
        Valid,
        Uneven ///< the cells do not fill the rows evenly; nothing may be pasted
    };

    /// MIME type of the private cell data (UTF-8 text without a header line).
    static QString mimeType();

    static ClipboardTable parse(const QString& content);

    Status status() const { return m_status; }
    /// 0 unless Valid.
    int rowCount() const { return m_rowCount; }
    /// 0 unless Valid.
    int columnCount() const { return m_columnCount; }
    /// The cells in reading order, after dropping the trailing empty ones.
    const QStringList& cells() const { return m_cells; }
    /// Cell text, or a null string outside the block.
    QString cell(int row, int column) const;

    /// The text with its decimal comma turned into a point when it is a number with one
    /// digit before the comma ("1,5" becomes "1.5"); any other text unchanged ("12,5").
    static QString withDecimalPoint(const QString& text);

private:
    Status m_status = Status::Empty;
    int m_rowCount = 0;
    int m_columnCount = 0;
    QStringList m_cells;
};
