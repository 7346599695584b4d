/*
 * Tests MetadataTable as a Qt item model, using QtTest, QSignalSpy and QAbstractItemModelTester to
 * check that every change comes with matching model signals. The tests cover cell access that
 * grows the table, column-name stripping, display, edit and user roles, JSON parsing on edit, row
 * and column insertion and removal, header renames, assignment inside a model reset, column width
 * measurement, indexed reads and concurrent readers against one writer. Each slot builds its own
 * tables, so no state carries from one test to the next. Data-driven slots pair a _data function,
 * which fills rows, with a body that fetches them through QFETCH.
 */
#include "data/metadatatable.h"

#include <QAbstractItemModelTester>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

// Lets a test build indexes beyond the last row, as a view editing past the end would.
class Table : public MetadataTable
{
public:
    using QAbstractItemModel::createIndex;
};

// Builds a QVariantList of int values, used as the expected stored form of list cells.
QVariantList numbers(std::initializer_list<int> values)
{
    QVariantList list;
    for (int value : values)
        list.append(value);
    return list;
}

} // namespace

class tst_MetadataTable : public QObject
{
    Q_OBJECT

private slots:
    void cellCreatesColumnAndRowsSilently();
    void cellOutsideTableTouchesNothing();
    void columnNamesAreStripped_data();
    void columnNamesAreStripped();
    void displayAndEditText_data();
    void displayAndEditText();
    void setDataParsesJson_data();
    void setDataParsesJson();
    void setDataBeyondLastRowAnnouncesRows();
    void setDataRefusals();
    void headers();
    void renamedColumnIsFoundByNewName();
    void rowOperations_data();
    void rowOperations();
    void removeColumnsShiftsCellsAndNames();
    void removeColumnsRefusals();
    void assignCopiesInsideReset();
    void flagsFollowEditable();
    void columnWidthsMeasureHeaderAndFirstRows();
    void modelTesterAcceptsEverySequence();
    void indexedReadsCreateNothingButRows();
    void concurrentReadersAndWriter();
};

// Expects cell() to create the missing column and announce it, while the rows it adds below the
// written row come with no rowsInserted signal.
void tst_MetadataTable::cellCreatesColumnAndRowsSilently()
{
    MetadataTable table;
    QSignalSpy columnsInserted(&table, &QAbstractItemModel::columnsInserted);
    QSignalSpy rowsInserted(&table, &QAbstractItemModel::rowsInserted);

    // Writing row 5 makes six rows, so rows 0 to 4 exist but hold invalid values.
    table.cell(5, QStringLiteral("Concentration")) = 2.5;

    QCOMPARE(table.columnCount(), 1);
    QCOMPARE(table.rowCount(), 6);
    QCOMPARE(columnsInserted.count(), 1);
    // Argument 1 of columnsInserted is the first new column, here column 0.
    QCOMPARE(columnsInserted.at(0).at(1).toInt(), 0);
    QCOMPARE(rowsInserted.count(), 0);
    QCOMPARE(table.data(table.index(5, 0), Qt::UserRole), QVariant(2.5));
    QVERIFY(!table.data(table.index(0, 0)).isValid());

    // Same column again: no new column, and the reference reaches the stored cell.
    QVariant& same = table.cell(5, QStringLiteral("Concentration"));
    QCOMPARE(same, QVariant(2.5));
    QCOMPARE(columnsInserted.count(), 1);
}

// Every write below targets a refused cell: a negative row, a column past the one that exists, a
// negative column, and an INT_MAX row, whose row count would not fit in an int.
void tst_MetadataTable::cellOutsideTableTouchesNothing()
{
    MetadataTable table;
    table.cell(1, QStringLiteral("a")) = 1;
    table.cell(-1, QStringLiteral("a")) = 99;
    table.cell(0, 7) = 99;
    table.cell(0, -2) = 99;
    table.cell(std::numeric_limits<int>::max(), 0) = 99;
    // Only the row-1 write counts, giving two rows and one column.
    QCOMPARE(table.rowCount(), 2);
    QCOMPARE(table.columnCount(), 1);
    QVERIFY(!table.value(0, QStringLiteral("a")).isValid());
    QCOMPARE(table.value(1, QStringLiteral("a")), QVariant(1));
    // The scratch value handed out for refused cells does not keep writes.
    QVERIFY(!table.cell(-1, 0).isValid());
}

// Each row pairs a raw name with its stored form once ':' and ';' are removed; a name made only of
// separators is stored as an empty name.
void tst_MetadataTable::columnNamesAreStripped_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stored");
    QTest::newRow("plain") << "Intensity"
                           << "Intensity";
    QTest::newRow("colon") << "Area:1"
                           << "Area1";
    QTest::newRow("semicolon and colons") << "a:b;c:"
                                          << "abc";
    QTest::newRow("only separators") << ":;"
                                     << "";
}

void tst_MetadataTable::columnNamesAreStripped()
{
    QFETCH(QString, name);
    QFETCH(QString, stored);
    MetadataTable table;
    // Creates column 0 first, so the tested name must land at index 1 even when it strips to an
    // empty name.
    table.columnIndex(QStringLiteral("first"));
    const int column = table.columnIndex(name);
    QCOMPARE(column, 1);
    QCOMPARE(table.headerData(column, Qt::Horizontal).toString(), stored);
    QCOMPARE(table.columnIndex(stored), column);
    // Looking up the raw name again finds the same column, so lookups strip the name too.
    QCOMPARE(table.columnIndex(name), column);
    QVERIFY(table.hasColumn(stored));
    // hasColumn does not strip, so it finds the raw name only when it contains no separators.
    QCOMPARE(table.hasColumn(name), name == stored);
    QCOMPARE(table.columnCount(), 2);

    table.cell(0, name) = 4;
    QCOMPARE(table.value(0, stored), QVariant(4));
}

// Display text joins lists with ", " and shows maps as {key:value, ...}, while edit text is
// compact JSON. The map was filled with b before a but is shown in key order, as QVariantMap sorts
// its keys.
void tst_MetadataTable::displayAndEditText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("display");
    QTest::addColumn<QVariant>("edit");
    QVariantMap map;
    map.insert(QStringLiteral("b"), QStringLiteral("x"));
    map.insert(QStringLiteral("a"), 1);
    QTest::newRow("list") << QVariant(numbers({ 1, 2, 3 })) << QVariant("1, 2, 3")
                          << QVariant("[1,2,3]");
    QTest::newRow("string list") << QVariant(QStringList { "p", "q" }) << QVariant("p, q")
                                 << QVariant("[\"p\",\"q\"]");
    QTest::newRow("empty list") << QVariant(QVariantList()) << QVariant("") << QVariant("[]");
    QTest::newRow("map") << QVariant(map) << QVariant("{a:1, b:x}")
                         << QVariant("{\"a\":1,\"b\":\"x\"}");
    QTest::newRow("empty map") << QVariant(QVariantMap()) << QVariant("{}") << QVariant("{}");
    QTest::newRow("number") << QVariant(2.5) << QVariant("2.5") << QVariant("2.5");
    QTest::newRow("boolean") << QVariant(true) << QVariant("true") << QVariant("true");
    QTest::newRow("text") << QVariant("abc") << QVariant("abc") << QVariant("abc");
    QTest::newRow("null") << QVariant() << QVariant() << QVariant();
}

void tst_MetadataTable::displayAndEditText()
{
    QFETCH(QVariant, value);
    QFETCH(QVariant, display);
    QFETCH(QVariant, edit);
    MetadataTable table;
    table.cell(0, QStringLiteral("c")) = value;
    const QModelIndex index = table.index(0, 0);
    QCOMPARE(table.data(index, Qt::DisplayRole), display);
    QCOMPARE(table.data(index, Qt::EditRole), edit);
    QCOMPARE(table.data(index, Qt::UserRole), value);
    // Roles other than display, edit and user give an invalid value.
    QVERIFY(!table.data(index, Qt::ToolTipRole).isValid());
}

// Text that parses as a non-empty JSON array or object is stored as a list or map, and byte arrays
// are parsed the same way. Empty containers and broken JSON stay text, empty text clears the cell,
// and non-text values are stored as given.
void tst_MetadataTable::setDataParsesJson_data()
{
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QVariant>("stored");
    QVariantMap map;
    map.insert(QStringLiteral("a"), 1);
    QTest::newRow("array text") << QVariant("[1, 2]") << QVariant(numbers({ 1, 2 }));
    QTest::newRow("object text") << QVariant("{\"a\": 1}") << QVariant(map);
    QTest::newRow("array bytes") << QVariant(QByteArray("[1,2]")) << QVariant(numbers({ 1, 2 }));
    QTest::newRow("empty array stays text") << QVariant("[]") << QVariant("[]");
    QTest::newRow("empty object stays text") << QVariant("{}") << QVariant("{}");
    QTest::newRow("broken json stays text") << QVariant("[1,") << QVariant("[1,");
    QTest::newRow("plain text") << QVariant("12 mg") << QVariant("12 mg");
    QTest::newRow("empty text clears") << QVariant("") << QVariant();
    QTest::newRow("number unchanged") << QVariant(3.25) << QVariant(3.25);
}

void tst_MetadataTable::setDataParsesJson()
{
    QFETCH(QVariant, input);
    QFETCH(QVariant, stored);
    MetadataTable table;
    // A prior value makes the "empty text clears" row prove a real clear rather than a cell that
    // was never set.
    table.cell(0, QStringLiteral("c")) = QStringLiteral("before");
    QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
    const QModelIndex index = table.index(0, 0);
    QVERIFY(table.setData(index, input, Qt::EditRole));
    QCOMPARE(table.data(index, Qt::UserRole), stored);
    // Expects exactly one dataChanged with the edited index as both corners and an empty roles
    // vector.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), index);
    QCOMPARE(changed.at(0).at(1).toModelIndex(), index);
    QVERIFY(changed.at(0).at(2).value<QVector<int>>().isEmpty());
}

// An edit at row 10 of a three-row table must announce rows 3 to 10 in one insert, with first = 3
// and last = 10.
void tst_MetadataTable::setDataBeyondLastRowAnnouncesRows()
{
    Table table;
    table.columnIndex(QStringLiteral("a"));
    table.columnIndex(QStringLiteral("b"));
    QVERIFY(table.insertRows(0, 3));
    QSignalSpy aboutToInsert(&table, &QAbstractItemModel::rowsAboutToBeInserted);
    QSignalSpy inserted(&table, &QAbstractItemModel::rowsInserted);

    // createIndex is used because the row lies past the end of the table.
    QVERIFY(table.setData(table.createIndex(10, 1), QStringLiteral("x"), Qt::EditRole));

    QCOMPARE(table.rowCount(), 11);
    QCOMPARE(aboutToInsert.count(), 1);
    QCOMPARE(aboutToInsert.at(0).at(1).toInt(), 3);
    QCOMPARE(aboutToInsert.at(0).at(2).toInt(), 10);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(table.value(10, QStringLiteral("b")), QVariant("x"));
}

// Each refused call has a different fault: the display role, an invalid index, column 3 of a
// one-column table, a negative row, and an index owned by another model. None may emit a signal or
// change the size.
void tst_MetadataTable::setDataRefusals()
{
    Table table;
    table.cell(0, QStringLiteral("a")) = 1;
    QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
    QVERIFY(!table.setData(table.index(0, 0), 2, Qt::DisplayRole));
    QVERIFY(!table.setData(QModelIndex(), 2, Qt::EditRole));
    QVERIFY(!table.setData(table.createIndex(0, 3), 2, Qt::EditRole));
    QVERIFY(!table.setData(table.createIndex(-1, 0), 2, Qt::EditRole));
    Table other;
    other.cell(0, QStringLiteral("a")) = 1;
    QVERIFY(!table.setData(other.index(0, 0), 2, Qt::EditRole));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(table.value(0, QStringLiteral("a")), QVariant(1));
    QCOMPARE(table.columnCount(), 1);
    QCOMPARE(table.rowCount(), 1);
}

// Vertical headers are one-based row numbers as text, so section 41 shows "42". Horizontal headers
// give the name only for an existing column and only in the display role.
void tst_MetadataTable::headers()
{
    MetadataTable table;
    table.columnIndex(QStringLiteral("Intensity"));
    QCOMPARE(table.headerData(0, Qt::Vertical), QVariant("1"));
    QCOMPARE(table.headerData(41, Qt::Vertical), QVariant("42"));
    QCOMPARE(table.headerData(0, Qt::Horizontal), QVariant("Intensity"));
    QVERIFY(!table.headerData(1, Qt::Horizontal).isValid());
    QVERIFY(!table.headerData(-1, Qt::Horizontal).isValid());
    QVERIFY(!table.headerData(0, Qt::Horizontal, Qt::EditRole).isValid());
}

// A rename is accepted only for the horizontal orientation, the default edit role and an existing
// column, and it emits no headerDataChanged.
void tst_MetadataTable::renamedColumnIsFoundByNewName()
{
    MetadataTable table;
    table.cell(0, QStringLiteral("old")) = 7;
    QSignalSpy headerChanged(&table, &QAbstractItemModel::headerDataChanged);
    QVERIFY(!table.setHeaderData(0, Qt::Vertical, QStringLiteral("x")));
    QVERIFY(!table.setHeaderData(0, Qt::Horizontal, QStringLiteral("x"), Qt::DisplayRole));
    QVERIFY(!table.setHeaderData(3, Qt::Horizontal, QStringLiteral("x")));
    QVERIFY(table.setHeaderData(0, Qt::Horizontal, QStringLiteral("new")));
    QCOMPARE(headerChanged.count(), 0);
    QVERIFY(table.hasColumn(QStringLiteral("new")));
    QVERIFY(!table.hasColumn(QStringLiteral("old")));
    QCOMPARE(table.columnIndex(QStringLiteral("new")), 0);
    QCOMPARE(table.value(0, QStringLiteral("new")), QVariant(7));
    // The old name is gone, so asking for it creates a new column at index 1.
    QCOMPARE(table.columnIndex(QStringLiteral("old")), 1);
}

// Columns are the operation, the starting row count, the first row, the count, the expected return
// value and the rows afterwards. Removing zero rows returns true even on an empty table, inserting
// zero returns false, and INT_MAX counts are refused.
void tst_MetadataTable::rowOperations_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("initialRows");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("rowsAfter");
    QTest::newRow("remove one from empty") << "remove" << 0 << 0 << 1 << false << 0;
    QTest::newRow("remove zero from empty") << "remove" << 0 << 0 << 0 << true << 0;
    QTest::newRow("remove last two") << "remove" << 4 << 2 << 2 << true << 2;
    QTest::newRow("remove past end") << "remove" << 4 << 3 << 2 << false << 4;
    QTest::newRow("remove negative row") << "remove" << 4 << -1 << 1 << false << 4;
    QTest::newRow("remove negative count") << "remove" << 4 << 0 << -1 << false << 4;
    QTest::newRow("remove overflowing") << "remove" << 4 << 2 << INT_MAX << false << 4;
    QTest::newRow("insert at front") << "insert" << 2 << 0 << 3 << true << 5;
    QTest::newRow("insert at end") << "insert" << 2 << 2 << 1 << true << 3;
    QTest::newRow("insert past end") << "insert" << 2 << 3 << 1 << false << 2;
    QTest::newRow("insert negative row") << "insert" << 2 << -1 << 1 << false << 2;
    QTest::newRow("insert zero") << "insert" << 2 << 0 << 0 << false << 2;
    QTest::newRow("insert overflowing") << "insert" << 2 << 0 << INT_MAX << false << 2;
}

void tst_MetadataTable::rowOperations()
{
    QFETCH(QString, operation);
    QFETCH(int, initialRows);
    QFETCH(int, row);
    QFETCH(int, count);
    QFETCH(bool, result);
    QFETCH(int, rowsAfter);

    MetadataTable table;
    for (int i = 0; i < initialRows; ++i)
        table.cell(i, QStringLiteral("n")) = i;
    // The tester checks that the signals emitted during the change agree with the model's state.
    QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const bool removing = operation == QLatin1String("remove");
    QSignalSpy announced(&table,
        removing ? &QAbstractItemModel::rowsAboutToBeRemoved
                 : &QAbstractItemModel::rowsAboutToBeInserted);

    QCOMPARE(removing ? table.removeRows(row, count) : table.insertRows(row, count), result);
    QCOMPARE(table.rowCount(), rowsAfter);
    // A successful zero-row removal returns true but announces nothing.
    QCOMPARE(announced.count(), result && count > 0 ? 1 : 0);

    // Cells around the change keep their values and move with their rows.
    QVector<QVariant> expected;
    for (int i = 0; i < initialRows; ++i)
        expected.append(i);
    // Builds the expected column. For "insert at front", the values [0, 1] become [-, -, -, 0, 1],
    // where "-" is an invalid value.
    if (result && removing)
        expected.remove(row, count);
    else if (result)
        expected.insert(row, count, QVariant());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(table.value(i, QStringLiteral("n")), expected[i]);
}

// Row 1 holds "A", "B" and "C" under a, b and c. Removing column 1 drops b and its cells and moves
// c to index 1.
void tst_MetadataTable::removeColumnsShiftsCellsAndNames()
{
    MetadataTable table;
    for (const char* name : { "a", "b", "c" })
        table.cell(1, QString::fromLatin1(name)) = QString::fromLatin1(name).toUpper();
    QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy removed(&table, &QAbstractItemModel::columnsRemoved);

    QVERIFY(table.removeColumns(1, 1));

    QCOMPARE(removed.count(), 1);
    QCOMPARE(table.columnNames(), QStringList({ "a", "c" }));
    QCOMPARE(table.columnIndex(QStringLiteral("c")), 1);
    QCOMPARE(table.data(table.index(1, 1)), QVariant("C"));
    QVERIFY(!table.hasColumn(QStringLiteral("b")));
    // Looking up the removed name appends a fresh, empty column at index 2.
    QCOMPARE(table.columnIndex(QStringLiteral("b")), 2);
    QVERIFY(!table.value(1, QStringLiteral("b")).isValid());
}

// With two columns, these are refused: (1, 2) runs past the end, a negative start, a negative
// count, and (1, INT_MAX) overflows. A zero count at index 2, the end, is accepted.
void tst_MetadataTable::removeColumnsRefusals()
{
    MetadataTable table;
    table.columnIndex(QStringLiteral("a"));
    table.columnIndex(QStringLiteral("b"));
    QVERIFY(!table.removeColumns(1, 2));
    QVERIFY(!table.removeColumns(-1, 1));
    QVERIFY(!table.removeColumns(0, -1));
    QVERIFY(!table.removeColumns(1, INT_MAX));
    QVERIFY(table.removeColumns(2, 0));
    QCOMPARE(table.columnNames(), QStringList({ "a", "b" }));
}

// Expects assign() to replace names, rows and values between one modelAboutToBeReset and one
// modelReset. The editable flag is not copied, so the copy stays read-only.
void tst_MetadataTable::assignCopiesInsideReset()
{
    MetadataTable source;
    source.cell(0, QStringLiteral("x")) = 1;
    source.cell(2, QStringLiteral("y")) = QStringLiteral("t");
    source.setEditable(true);

    MetadataTable copy;
    copy.cell(5, QStringLiteral("old")) = 9;
    QSignalSpy aboutToReset(&copy, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy reset(&copy, &QAbstractItemModel::modelReset);
    copy.assign(source);

    QCOMPARE(aboutToReset.count(), 1);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(copy.columnNames(), QStringList({ "x", "y" }));
    // The source's row 2 gives three rows, and the copy's earlier six rows are discarded.
    QCOMPARE(copy.rowCount(), 3);
    QCOMPARE(copy.value(0, QStringLiteral("x")), QVariant(1));
    QCOMPARE(copy.value(2, QStringLiteral("y")), QVariant("t"));
    QVERIFY(!copy.hasColumn(QStringLiteral("old")));
    QVERIFY(!copy.isEditable());
    QCOMPARE(copy.columnIndex(QStringLiteral("y")), 1);

    // The copy is independent of its source, and assigning a table to itself keeps it.
    copy.cell(0, QStringLiteral("x")) = 2;
    QCOMPARE(source.value(0, QStringLiteral("x")), QVariant(1));
    copy.assign(copy);
    QCOMPARE(copy.value(0, QStringLiteral("x")), QVariant(2));
    QCOMPARE(copy.rowCount(), 3);
}

// Cells become editable only after setEditable(true), and the invalid index then reports editable
// as well.
void tst_MetadataTable::flagsFollowEditable()
{
    MetadataTable table;
    table.cell(0, QStringLiteral("a")) = 1;
    const QModelIndex index = table.index(0, 0);
    QVERIFY(!(table.flags(index) & Qt::ItemIsEditable));
    QVERIFY(table.flags(index) & Qt::ItemIsEnabled);
    table.setEditable(true);
    QVERIFY(table.flags(index) & Qt::ItemIsEditable);
    QVERIFY(table.flags(QModelIndex()) & Qt::ItemIsEditable);
}

// Each column is expected to be as wide as its widest header or display text among the measured
// rows, plus 25. Column "i" is set by the row-3 text, the long-header column by its header, and
// "list" by "10, 20" or its name, whichever is wider.
void tst_MetadataTable::columnWidthsMeasureHeaderAndFirstRows()
{
    MetadataTable table;
    const QString longHeader = QStringLiteral("A rather long column header");
    const QString longCell = QStringLiteral("a much, much longer cell text than the header above");
    table.cell(0, QStringLiteral("i")) = 1;
    table.cell(0, longHeader) = 2;
    table.cell(3, QStringLiteral("i")) = longCell;
    // Rows from 50 on are not measured.
    table.cell(60, longHeader) = longCell + longCell;
    table.cell(1, QStringLiteral("list")) = numbers({ 10, 20 });

    const QFont font = QGuiApplication::font();
    const QFontMetrics metrics(font);
    const QVector<int> widths = table.columnWidths(font);
    QCOMPARE(widths.size(), 3);
    QCOMPARE(widths[0], std::max(25, metrics.horizontalAdvance(longCell) + 25));
    // The doubled text at row 60 is wider than the header, so this equality holds only if row 60
    // is skipped.
    QCOMPARE(widths[1], metrics.horizontalAdvance(longHeader) + 25);
    QCOMPARE(widths[2],
        std::max(metrics.horizontalAdvance(QStringLiteral("list")),
            metrics.horizontalAdvance(QStringLiteral("10, 20")))
            + 25);
    QVERIFY(widths[0] > widths[1]);
}

// value() reads create nothing. Column a stores only row 0 and column b up to row 2, so reads past
// those rows, or at column 7, come back invalid.
void tst_MetadataTable::indexedReadsCreateNothingButRows()
{
    MetadataTable table;
    const int a = table.columnIndex(QStringLiteral("a"));
    const int b = table.columnIndex(QStringLiteral("b"));
    table.cell(0, a) = 1.5;
    table.cell(2, b) = QStringLiteral("x");
    QSignalSpy rowsInserted(&table, &QAbstractItemModel::rowsInserted);
    QSignalSpy columnsInserted(&table, &QAbstractItemModel::columnsInserted);

    QCOMPARE(table.value(0, a), QVariant(1.5));
    QVERIFY(!table.value(1, a).isValid()); // absent: the column holds row 0 only
    QVERIFY(!table.value(0, 7).isValid());
    QVERIFY(!table.value(5, b).isValid());
    QCOMPARE(table.rowCount(), 3);

    // A row read grows the table silently, as a cell access does; a column outside the
    // table reads as invalid and is not created.
    const int columns[] = { b, a, 9 };
    QVariant cells[3] = { 1, 2, 3 };
    // Reading row 4 grows the table to five rows, column 9 reads as invalid, and the values 1, 2
    // and 3 already in the buffer are overwritten.
    QVERIFY(table.readCells(4, columns, 3, cells));
    QCOMPARE(table.rowCount(), 5);
    for (const QVariant& cell : cells)
        QVERIFY(!cell.isValid());
    // A count of 2 reads only columns b and a, for row 2.
    QVERIFY(table.readCells(2, columns, 2, cells));
    QCOMPARE(cells[0], QVariant(QStringLiteral("x")));
    QVERIFY(!cells[1].isValid());
    // A negative row is refused.
    QVERIFY(!table.readCells(-1, columns, 3, cells));
    QCOMPARE(table.columnCount(), 2);
    QCOMPARE(rowsInserted.count(), 0);
    QCOMPARE(columnsInserted.count(), 0);

    // Visiting hands out every row up to the count; cells beyond a column's stored rows
    // are null pointers, empty ones invalid values.
    QStringList seen;
    const auto text = [](const QVariant* cell) {
        return !cell ? QStringLiteral("absent") : cell->isValid() ? cell->toString() : QStringLiteral("-");
    };
    // visitRows(4, ...) visits rows 0 to 3. Column a stores only row 0, so later rows give it a
    // null pointer; column b stores rows 0 to 2, so row 3 is the first row null in both.
    table.visitRows(4, [&](int row, const QVariant* const* rowCells) {
        seen << QStringLiteral("%1:%2/%3").arg(row).arg(text(rowCells[a]), text(rowCells[b]));
    });
    QCOMPARE(seen, (QStringList { "0:1.5/-", "1:absent/-", "2:absent/x", "3:absent/absent" }));
}

// Runs a mixed sequence under the tester. Four rows are inserted, an edit at row 6 grows them to
// 7, removing two gives 5 and inserting two gives 7 again. Dropping column 0 leaves b, and the
// assign then gives four rows of column z.
void tst_MetadataTable::modelTesterAcceptsEverySequence()
{
    Table table;
    QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::QtTest);
    table.columnIndex(QStringLiteral("a"));
    QVERIFY(table.insertRows(0, 4));
    QVERIFY(table.setData(table.index(1, 0), QStringLiteral("[1,2]")));
    table.columnIndex(QStringLiteral("b"));
    QVERIFY(table.setData(table.createIndex(6, 1), QStringLiteral("x")));
    QVERIFY(table.removeRows(0, 2));
    QVERIFY(table.insertRows(2, 2));
    QVERIFY(table.removeColumns(0, 1));
    MetadataTable other;
    other.cell(3, QStringLiteral("z")) = 1;
    table.assign(other);
    QCOMPARE(table.rowCount(), 4);
    QVERIFY(table.removeRows(0, 4));
    QVERIFY(table.removeColumns(0, 1));
    QCOMPARE(table.rowCount(), 0);
    QCOMPARE(table.columnCount(), 0);
}

// Three reader threads call read methods in a loop while this thread writes. The test expects the
// run to finish and the table to keep its base column.
void tst_MetadataTable::concurrentReadersAndWriter()
{
    MetadataTable table;
    for (int row = 0; row < 50; ++row)
        table.setValue(row, QStringLiteral("base"), row);

    // Shared with the readers: done stops their loops, and reads counts the passes they have
    // finished.
    std::atomic<bool> done { false };
    std::atomic<long> reads { 0 };
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const int rows = table.rowCount();
                const int columns = table.columnCount();
                for (int row = 0; row < rows; row += 7) {
                    for (int column = 0; column < columns; ++column) {
                        table.data(table.index(row, column));
                        table.headerData(column, Qt::Horizontal);
                    }
                    table.rowValues(row);
                    table.value(row, QStringLiteral("base"));
                }
                table.hasColumn(QStringLiteral("extra3"));
                table.columnNames();
                ++reads;
            }
        });
    }

    // The readers must be running before the writer starts: on a loaded machine the
    // writer may otherwise finish before any reader was scheduled.
    while (reads.load() == 0)
        std::this_thread::yield();
    // Values go to extra0 to extra4 at rows up to 79, and JSON edits go to column 0. Rows are
    // inserted at each i ending in 0 and removed five steps later, so each insert is undone within
    // the loop.
    for (int i = 0; i < 2000; ++i) {
        const QString name = QStringLiteral("extra%1").arg(i % 5);
        table.setValue(i % 80, name, QStringLiteral("v%1").arg(i));
        table.setData(table.index(i % 40, 0), QStringLiteral("[%1, 2]").arg(i));
        if (i % 10 == 0)
            table.insertRows(0, 3);
        if (i % 10 == 5)
            table.removeRows(0, 3);
        // At i ending in 99, i % 5 is 4, so extra4 was just written and the last column is never
        // column 0.
        if (i % 100 == 99)
            table.removeColumns(table.columnCount() - 1, 1);
        // A round trip through a copy exercises assign while readers are running.
        if (i % 250 == 0) {
            MetadataTable copy;
            copy.assign(table);
            table.assign(copy);
        }
    }
    done = true;
    for (std::thread& reader : readers)
        reader.join();

    QVERIFY(reads.load() > 0);
    QVERIFY(table.hasColumn(QStringLiteral("base")));
    QCOMPARE(table.columnIndex(QStringLiteral("base")), 0);
    // The write at row 79 guarantees at least 80 rows, since inserts and removals balance.
    QVERIFY(table.rowCount() >= 80);
}

// QTEST_MAIN provides the GUI application that QGuiApplication::font and QFontMetrics need in the
// width test.
QTEST_MAIN(tst_MetadataTable)
#include "tst_metadatatable.moc"
