// Writes arbitrary edited text into metadata cells, as a table view's editor does.
//
// Input: cells, each a row byte, a column byte and a part with a 16-bit length, the text
// in UTF-8 (an editor hands over strings). Checks:
// nothing crashes; every write succeeds; writing a cell's edit text back stores the same
// value again (what the user sees when editing is what is stored); the model's
// notifications stay consistent (QAbstractItemModelTester).

#include "fuzzinput.h"

#include "data/metadatatable.h"

#include <QAbstractItemModelTester>
#include <QFont>
#include <QGuiApplication>

#include <cmath>
#include <cstdlib>

namespace
{

constexpr int columns = 4;
constexpr int rowsReachable = 24;

bool sameValue(const QVariant& a, const QVariant& b)
{
    // NaN never equals itself; compare it by kind.
    if (a.userType() == QMetaType::Double && b.userType() == QMetaType::Double
        && std::isnan(a.toDouble()) && std::isnan(b.toDouble()))
        return true;
    return a.userType() == b.userType() && a == b;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    startApplication<QGuiApplication>(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputReader input(data, size);

    MetadataTable table;
    QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (int column = 0; column < columns; ++column)
        table.columnIndex(QStringLiteral("c%1").arg(column));
    table.insertRows(0, 4);

    while (!input.atEnd()) {
        const int row = input.byte() % rowsReachable;
        const int column = input.byte() % columns;
        const QByteArray text = input.part();
        const QVariant edited = QString::fromUtf8(text);
        // Rows beyond the last are reached the way a view reaches them: by growing first.
        if (row >= table.rowCount())
            table.insertRows(table.rowCount(), row + 1 - table.rowCount());
        const QModelIndex index = table.index(row, column);
        if (!table.setData(index, edited, Qt::EditRole))
            std::abort();
        const QVariant stored = table.data(index, Qt::UserRole);
        table.data(index, Qt::DisplayRole);
        const QVariant editText = table.data(index, Qt::EditRole);
        if (!table.setData(index, editText, Qt::EditRole))
            std::abort();
        if (!sameValue(table.data(index, Qt::UserRole), stored))
            qFatal("Editing a cell without change altered it: %s", text.toHex().constData());
    }
    table.columnWidths(QFont());
    return 0;
}
