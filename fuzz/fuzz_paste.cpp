// Pastes arbitrary clipboard content into a metadata table through the table view.
//
// Input: one byte choosing the clipboard format (bit 0: private table data, else text)
// and the selection (bits 1-2: one cell, a whole row, a whole column), a byte each for
// the selected row and column, then the content. Checks: nothing crashes or waits for a
// user; content the parser calls uneven leaves the table unchanged; a pasted block lands
// where the parser put its cells.

#include "fuzzinput.h"

#include "data/metadatatable.h"
#include "widgets/clipboardtable.h"
#include "widgets/tableview.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include <cstdlib>

namespace
{

constexpr int columns = 3;
constexpr int rows = 3;

void checkParse(const ClipboardTable& table)
{
    switch (table.status()) {
    case ClipboardTable::Status::Empty:
        if (!table.cells().isEmpty() || table.rowCount() != 0)
            std::abort();
        return;
    case ClipboardTable::Status::Uneven:
        if (table.rowCount() != 0 || table.columnCount() != 0 || table.cells().isEmpty())
            std::abort();
        return;
    case ClipboardTable::Status::Valid:
        if (table.rowCount() < 1 || table.columnCount() < 1
            || qint64(table.rowCount()) * table.columnCount() != table.cells().size())
            std::abort();
        for (int row = 0; row < table.rowCount(); ++row) {
            for (int column = 0; column < table.columnCount(); ++column) {
                if (table.cell(row, column).isNull())
                    std::abort();
            }
        }
        if (!table.cell(table.rowCount(), 0).isNull() || !table.cell(0, -1).isNull())
            std::abort();
        return;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    startApplication<QApplication>(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const PostedEventsDelivery delivery; // first, so it runs after the widgets are gone
    InputReader input(data, size);
    const uint8_t options = input.byte();
    const int selectedRow = input.byte() % rows;
    const int selectedColumn = input.byte() % columns;
    const QByteArray content = input.rest();

    const QString text = QString::fromUtf8(content);
    const ClipboardTable parsed = ClipboardTable::parse(text);
    checkParse(parsed);
    for (const QString& cell : parsed.cells())
        ClipboardTable::withDecimalPoint(cell);

    MetadataTable table;
    QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (int column = 0; column < columns; ++column)
        table.columnIndex(QStringLiteral("c%1").arg(column));
    table.insertRows(0, rows);

    TableView view;
    view.setModel(&table);
    switch ((options >> 1) & 3) {
    case 1:
        view.selectRow(selectedRow);
        break;
    case 2:
        view.selectColumn(selectedColumn);
        break;
    default:
        view.setCurrentIndex(table.index(selectedRow, selectedColumn));
        break;
    }

    auto* mime = new QMimeData;
    if (options & 1)
        mime->setData(ClipboardTable::mimeType(), content);
    else
        mime->setText(text);
    QApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
    view.paste();

    if (parsed.status() != ClipboardTable::Status::Valid) {
        if (table.rowCount() != rows)
            std::abort();
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                if (table.data(table.index(row, column), Qt::UserRole).isValid())
                    std::abort();
            }
        }
        return 0;
    }
    const QModelIndexList selection = view.selectionModel()->selectedIndexes();
    if (selection.isEmpty())
        return 0;
    const QModelIndex origin = *std::min_element(selection.cbegin(), selection.cend());
    if (table.rowCount() < std::max(rows, origin.row() + parsed.rowCount()))
        std::abort();
    if (parsed.cells().size() > 1 && parsed.columnCount() + origin.column() <= columns) {
        // The block's last cell is where the parser put it (edit text of what was stored).
        const int lastRow = parsed.rowCount() - 1;
        const int lastColumn = parsed.columnCount() - 1;
        const QString expected = ClipboardTable::withDecimalPoint(parsed.cell(lastRow, lastColumn));
        const QVariant stored = table.data(
            table.index(origin.row() + lastRow, origin.column() + lastColumn), Qt::UserRole);
        if (expected.isEmpty() ? stored.isValid() : !stored.isValid())
            std::abort();
    }
    return 0;
}
