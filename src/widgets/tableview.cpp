/*
 * Implements the clipboard exchange of TableView. keyPressEvent() routes the copy and paste
 * shortcuts. copy() turns the sorted selection into plain text, private table data and HTML, using
 * the separators defined here. paste() reads one of these back through ClipboardTable and writes
 * it into the model. Both sort the selection first, so indexes come row by row and a change of row
 * between neighbours marks a row break.
 */
#include "widgets/tableview.h"

#include "widgets/clipboardtable.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QtDebug>

#include <algorithm>

namespace
{

// Separators go only between cells, so htmlStart opens the first cell and htmlEnd closes the last
// one.
const QLatin1String htmlStart(
    "<html><style>br{mso-data-placement:same-cell;}</style><table><tr><td>");
const QLatin1String htmlCellSeparator("</td><td>");
const QLatin1String htmlRowSeparator("</td></tr><tr><td>");
const QLatin1String htmlEnd("</td></tr>");

// Markup characters are escaped, otherwise a cell such as "a<b" would be read as a tag
// and its text lost. The "<br>" keeps a line break inside one spreadsheet cell.
QString htmlCell(const QString& text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
}

} // namespace

TableView::TableView(QWidget* parent)
    : QTableView(parent)
{
}

QString TableView::pasteErrorMessage()
{
    return QStringLiteral("Invalid clipboard data, unable to perform paste operation.");
}

void TableView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        event->accept();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
        event->accept();
    } else {
        QTableView::keyPressEvent(event);
    }
}

void TableView::copy()
{
    const QAbstractItemModel* source = model();
    QModelIndexList selection = selectedIndexes();
    if (!source || selection.isEmpty())
        return;
    // Sorted by row, then column, so the loop below can tell whether an index starts a new row or
    // continues the row of the previous index.
    std::sort(selection.begin(), selection.end());

    QString text;
    QString tableData;
    QString html = htmlStart;

    // A single cell is copied bare, without a header line, so it pastes back as one value.
    if (selection.size() > 1) {
        // The smallest and largest column, not the first and last index: for a selection
        // that is not a rectangle the last index may lie left of the first.
        const auto [left, right] = std::minmax_element(selection.cbegin(), selection.cend(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.column() < b.column(); });
        for (int column = left->column(); column <= right->column(); ++column) {
            if (column > left->column()) {
                text += QLatin1Char('\t');
                html += htmlCellSeparator;
            }
            const QString header
                = source->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
            text += header;
            html += htmlCell(header);
        }
        text += QLatin1Char('\n');
        html += htmlRowSeparator;
    }

    // Breaks follow row changes, not the column range: in a selection that is not a rectangle the
    // rows may differ in length, and the copied text may then parse as Uneven.
    for (int i = 0; i < selection.size(); ++i) {
        if (i > 0) {
            if (selection.at(i).row() == selection.at(i - 1).row()) {
                text += QLatin1Char('\t');
                tableData += QLatin1Char('\t');
                html += htmlCellSeparator;
            } else {
                text += QLatin1Char('\n');
                tableData += QLatin1Char('\n');
                html += htmlRowSeparator;
            }
        }
        const QString cell = source->data(selection.at(i), Qt::EditRole).toString();
        text += cell;
        tableData += cell;
        html += htmlCell(cell);
    }
    html += htmlEnd;
    // The final line feed makes the row count of ClipboardTable::parse() equal the number of rows
    // copied.
    text += QLatin1Char('\n');
    tableData += QLatin1Char('\n');

    auto* mimeData = new QMimeData;
    mimeData->setText(text);
    mimeData->setData(ClipboardTable::mimeType(), tableData.toUtf8());
    mimeData->setHtml(html);
    // The clipboard takes ownership of mimeData.
    QGuiApplication::clipboard()->setMimeData(mimeData, QClipboard::Clipboard);
}

void TableView::paste()
{
    QAbstractItemModel* target = model();
    QItemSelectionModel* selectionModel = this->selectionModel();
    QModelIndexList selection = selectedIndexes();
    if (!target || !selectionModel || selection.isEmpty())
        return;
    // After sorting, the first index is the leftmost cell of the topmost selected row, which
    // becomes the paste origin.
    std::sort(selection.begin(), selection.end());

    const QMimeData* mimeData = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!mimeData)
        return;
    QString content;
    // The private format is preferred because it has no header line, while the plain text that
    // copy() writes for several cells starts with one.
    if (mimeData->hasFormat(ClipboardTable::mimeType()))
        content = QString::fromUtf8(mimeData->data(ClipboardTable::mimeType()));
    else if (mimeData->hasText())
        content = mimeData->text();

    const ClipboardTable table = ClipboardTable::parse(content);
    // Refused before any row is inserted, so the model stays unchanged.
    if (table.status() == ClipboardTable::Status::Uneven) {
        const QString message = pasteErrorMessage();
        emit pasteRefused(message);
        reportPasteError(message);
        return;
    }
    if (table.status() == ClipboardTable::Status::Empty)
        return;

    const QModelIndex origin = selection.constFirst();
    // Computed in qint64 so the origin row plus the table's rows cannot overflow int. For example,
    // origin row 3 with a two-row table needs 5 rows.
    const qint64 neededRows = qint64(origin.row()) + table.rowCount();
    // A model of fixed size refuses new rows; the cells below its end are then dropped.
    while (target->rowCount() < neededRows) {
        const int rowsBefore = target->rowCount();
        // Stops when the model refuses the row or accepts it without growing; otherwise the loop
        // would never end.
        if (!target->insertRow(rowsBefore) || target->rowCount() <= rowsBefore)
            break;
    }

    const int rowCount = target->rowCount();
    const int columnCount = target->columnCount();
    // A single value with exactly one whole row selected, or else one whole column, fills every
    // cell of it. Otherwise it falls through and is written at the origin only.
    if (table.cells().size() == 1) {
        // Converted like a block cell, so the stored value does not depend on whether the
        // single selected cell happens to span a whole row or column of the model.
        const QString value = ClipboardTable::withDecimalPoint(table.cells().constFirst());
        const QModelIndexList rows = selectionModel->selectedRows();
        const QModelIndexList columns = selectionModel->selectedColumns();
        if (rows.size() == 1) {
            const int row = rows.constFirst().row();
            for (int column = 0; column < columnCount; ++column)
                target->setData(target->index(row, column), value, Qt::EditRole);
            emit contentPasted();
            return;
        }
        if (columns.size() == 1) {
            const int column = columns.constFirst().column();
            for (int row = 0; row < rowCount; ++row)
                target->setData(target->index(row, column), value, Qt::EditRole);
            emit contentPasted();
            return;
        }
    }

    for (int i = 0; i < table.rowCount(); ++i) {
        // Cells past the model's last row or column are skipped. The break ends the whole paste
        // for rows and the current row for columns.
        const qint64 row = qint64(origin.row()) + i;
        if (row >= rowCount)
            break;
        for (int k = 0; k < table.columnCount(); ++k) {
            const qint64 column = qint64(origin.column()) + k;
            if (column >= columnCount)
                break;
            const QModelIndex index = target->index(int(row), int(column));
            target->setData(
                index, ClipboardTable::withDecimalPoint(table.cell(i, k)), Qt::EditRole);
        }
    }
    // Emitted even when setData() refused some or all of the values.
    emit contentPasted();
}

void TableView::reportPasteError(const QString& message)
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")
        || !QGuiApplication::primaryScreen()) {
        qWarning().noquote() << message;
        return;
    }
    QMessageBox::critical(this, tr("Error"), message, QMessageBox::Ok);
}
