/*
 * Tests TableView copy and paste against a QStandardItemModel whose cells are named by their
 * position. After a copy it checks three clipboard formats: plain text, table data under
 * ClipboardTable::mimeType(), and HTML. After a paste it checks the model's contents and counts
 * the contentPasted and pasteRefused signals. Helpers fill the model, select rectangles, set the
 * clipboard and flatten the model to one string, so a whole table compares in one QCOMPARE.
 * RecordingTableView captures error reports in place of the default one, and FixedRowsModel
 * refuses to insert rows.
 */
#include "widgets/clipboardtable.h"
#include "widgets/tableview.h"

#include <QtTest>

#include <QClipboard>
#include <QMimeData>
#include <QStandardItemModel>

namespace
{

// Every expected HTML clip starts with this prefix; the style rule is meant to keep a <br> inside
// its cell, and the final <td> opens the first header or data cell.
const QString htmlStart
    = QStringLiteral("<html><style>br{mso-data-placement:same-cell;}</style><table><tr><td>");

// Rows joined by line feeds, cells by tabs, edit-role values.
QString dump(const QAbstractItemModel& model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column)
            cells << model.index(row, column).data(Qt::EditRole).toString();
        rows << cells.join(QLatin1Char('\t'));
    }
    // No line feed follows the last row, so a filled 2x2 model dumps as "00\t01\n10\t11", and
    // empty cells show as nothing between tabs.
    return rows.join(QLatin1Char('\n'));
}

// Cells named by their position ("12" is row 1, column 2) under the titles A, B, C, ...
void fill(QStandardItemModel& model, int rows, int columns)
{
    // clear() drops headers as well as items, so a second fill starts from nothing.
    model.clear();
    model.setRowCount(rows);
    model.setColumnCount(columns);
    for (int column = 0; column < columns; ++column)
        model.setHorizontalHeaderItem(column, new QStandardItem(QString(QChar('A' + column))));
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            model.setItem(
                row, column, new QStandardItem(QStringLiteral("%1%2").arg(row).arg(column)));
}

// Rectangles in cells: x is the column, y the row.
void select(QTableView& view, const QList<QRect>& rects)
{
    // Clearing first makes the selection exactly the given rectangles, with nothing left over from
    // an earlier call.
    view.selectionModel()->clearSelection();
    const QAbstractItemModel* model = view.model();
    for (const QRect& rect : rects) {
        // A default QRect() is empty, so the "no selection" row leaves nothing selected.
        if (rect.isEmpty())
            continue;
        // QRect(1, 0, 1, 1) has left 1, top 0, right 1 and bottom 0, so it selects only the cell
        // at row 0, column 1, which holds "01".
        view.selectionModel()->select(QItemSelection(model->index(rect.top(), rect.left()),
                                          model->index(rect.bottom(), rect.right())),
            QItemSelectionModel::Select);
    }
}

void select(QTableView& view, const QRect& rect)
{
    select(view, QList<QRect> { rect });
}

void setClipboard(const QString& text, const QByteArray& tableData = QByteArray())
{
    auto* mimeData = new QMimeData;
    mimeData->setText(text);
    // The default QByteArray() is null, so only text goes on the clipboard; the data rows' "none"
    // is null too.
    if (!tableData.isNull())
        mimeData->setData(ClipboardTable::mimeType(), tableData);
    // The clipboard takes ownership of mimeData, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(mimeData);
}

class RecordingTableView : public TableView
{
public:
    QStringList reported;

protected:
    // Collects the messages so a test can compare them without the default report running.
    void reportPasteError(const QString& message) override { reported << message; }
};

// Stands for a model of fixed size: it takes values but no new rows.
class FixedRowsModel : public QStandardItemModel
{
public:
    // Every row insert fails, so a paste can only write into rows that already exist.
    bool insertRows(int, int, const QModelIndex& = QModelIndex()) override { return false; }
};

} // namespace

class TestTableView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void copy_data();
    void copy();
    void copyWithoutSelection();
    void paste_data();
    void paste();
    void pasteUneven_data();
    void pasteUneven();
    void pasteUnevenWithoutDisplay();
    void pasteIntoFixedSizeModel();
    void copyThenPaste();
    void keys();
};

void TestTableView::copy_data()
{
    QTest::addColumn<QList<QRect>>("selection");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tableData");
    QTest::addColumn<QString>("html");

    // A single cell copies with no header line, and each format ends its last row with a line
    // feed, except the HTML.
    QTest::newRow("one cell") << QList<QRect> { QRect(1, 0, 1, 1) } << "01\n"
                              << "01\n"
                              << htmlStart + "01</td></tr>";
    // Several cells add the header line, but only to the text; the header's own line feed stays
    // raw there and becomes <br> in the HTML.
    QTest::newRow("2x2 block") << QList<QRect> { QRect(1, 1, 2, 2) }
                               << "Conc.\n[mg/l]\tNote\n11\t12\n21\t22\n"
                               << "11\t12\n21\t22\n"
                               << htmlStart
            + "Conc.<br>[mg/l]</td><td>Note</td></tr>"
              "<tr><td>11</td><td>12</td></tr>"
              "<tr><td>21</td><td>22</td></tr>";
    QTest::newRow("line feed in cell") << QList<QRect> { QRect(0, 0, 1, 1) } << "first\nline\n"
                                       << "first\nline\n"
                                       << htmlStart + "first<br>line</td></tr>";
    // Markup characters are escaped only in the HTML; the text and the table data carry them
    // unchanged.
    QTest::newRow("markup in cell") << QList<QRect> { QRect(0, 1, 1, 1) } << "a<b & c\n"
                                    << "a<b & c\n"
                                    << htmlStart + "a&lt;b &amp; c</td></tr>";
    // The header spans every selected column even when the last cell lies left of the first.
    QTest::newRow("cells not in a rectangle")
        << QList<QRect> { QRect(2, 0, 1, 1), QRect(0, 2, 1, 1) }
        << "A\tConc.\n[mg/l]\tNote\n02\n20\n"
        << "02\n20\n"
        << htmlStart
            + "A</td><td>Conc.<br>[mg/l]</td><td>Note</td></tr><tr><td>02</td></tr><tr><td>20</"
              "td></tr>";
}

void TestTableView::copy()
{
    QFETCH(QList<QRect>, selection);
    QFETCH(QString, text);
    QFETCH(QString, tableData);
    QFETCH(QString, html);

    QStandardItemModel model;
    fill(model, 3, 3);
    // Column 0 keeps the title "A" from fill, while columns 1 and 2 get a multi-line and a plain
    // title.
    model.setHorizontalHeaderItem(1, new QStandardItem(QStringLiteral("Conc.\n[mg/l]")));
    model.setHorizontalHeaderItem(2, new QStandardItem(QStringLiteral("Note")));
    model.item(0, 0)->setText(QStringLiteral("first\nline"));
    model.item(1, 0)->setText(QStringLiteral("a<b & c"));
    TableView view;
    view.setModel(&model);
    select(view, selection);

    view.copy();

    const QMimeData* mimeData = QGuiApplication::clipboard()->mimeData();
    QVERIFY(mimeData);
    QCOMPARE(mimeData->text(), text);
    QCOMPARE(QString::fromUtf8(mimeData->data(ClipboardTable::mimeType())), tableData);
    // html() reads the text/html format that copy() put on the clipboard.
    QCOMPARE(mimeData->html(), html);
}

void TestTableView::copyWithoutSelection()
{
    QStandardItemModel model;
    fill(model, 2, 2);
    TableView view;
    view.setModel(&model);
    // With nothing selected, copy() must leave this earlier clipboard content in place.
    setClipboard(QStringLiteral("untouched"));

    view.copy();

    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
}

void TestTableView::paste_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("tableData");
    QTest::addColumn<QRect>("selection");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("pasted");

    // This is the dump of fill(model, 2, 4), expected wherever the paste does nothing.
    const QString untouched = QStringLiteral("00\t01\t02\t03\n10\t11\t12\t13");
    const QByteArray none;

    // A decimal comma with one digit before it becomes a point, so "1,5" is stored as "1.5".
    QTest::newRow("decimal comma")
        << "1,5" << none << QRect(0, 0, 1, 1) << "1.5\t01\t02\t03\n10\t11\t12\t13" << true;
    QTest::newRow("signed decimal comma")
        << "-3,25" << none << QRect(1, 1, 1, 1) << "00\t01\t02\t03\n10\t-3.25\t12\t13" << true;
    // With two digits before the comma the text is kept as it is, per the expected "12,5".
    QTest::newRow("two digits before comma")
        << "12,5" << none << QRect(0, 0, 1, 1) << "12,5\t01\t02\t03\n10\t11\t12\t13" << true;
    // Without a final line feed, all four cells are written into row 0, from column 0 to column 3.
    QTest::newRow("no final line feed")
        << "a\tb\nc\td" << none << QRect(0, 0, 1, 1) << "a\tb\tc\td\n10\t11\t12\t13" << true;
    QTest::newRow("block") << "a\tb\nc\td\n"
                           << none << QRect(1, 0, 1, 1) << "00\ta\tb\t03\n10\tc\td\t13" << true;
    // Cell c would land in column 4, which the 4-column model lacks, so it is dropped.
    QTest::newRow("block past last column")
        << "a\tb\tc\n"
        << none << QRect(2, 1, 1, 1) << "00\t01\t02\t03\n10\t11\ta\tb" << true;
    // Three lines pasted from row 1 need rows 1 to 3, so two rows are added and their other cells
    // stay empty.
    QTest::newRow("grows model") << "x\ny\nz\n"
                                 << none << QRect(0, 1, 1, 1)
                                 << "00\t01\t02\t03\nx\t11\t12\t13\ny\t\t\t\nz\t\t\t" << true;
    // A single value is copied into each selected cell.
    QTest::newRow("value over whole row")
        << "v" << none << QRect(0, 1, 4, 1) << "00\t01\t02\t03\nv\tv\tv\tv" << true;
    QTest::newRow("value over whole column")
        << "v\n"
        << none << QRect(2, 0, 1, 2) << "00\t01\tv\t03\n10\t11\tv\t13" << true;
    QTest::newRow("decimal comma over whole row")
        << "1,5" << none << QRect(0, 0, 4, 1) << "1.5\t1.5\t1.5\t1.5\n10\t11\t12\t13" << true;
    QTest::newRow("value over part of a row")
        << "v" << none << QRect(1, 0, 2, 1) << "00\tv\t02\t03\n10\t11\t12\t13" << true;
    // Table data, read as UTF-8, wins over the plain text "text".
    QTest::newRow("table data before text")
        << "text" << QByteArray("t\xc3\xa4\tb\n") << QRect(0, 0, 1, 1)
        << QString::fromUtf8("t\xc3\xa4\tb\t02\t03\n10\t11\t12\t13") << true;
    // The last three rows change nothing and emit no signal at all, not even pasteRefused.
    QTest::newRow("empty clipboard") << "" << none << QRect(0, 0, 1, 1) << untouched << false;
    QTest::newRow("only separators") << "\t\n\n" << none << QRect(0, 0, 1, 1) << untouched << false;
    QTest::newRow("no selection") << "a" << none << QRect() << untouched << false;
}

void TestTableView::paste()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, tableData);
    QFETCH(QRect, selection);
    QFETCH(QString, expected);
    QFETCH(bool, pasted);

    QStandardItemModel model;
    fill(model, 2, 4);
    TableView view;
    view.setModel(&model);
    select(view, selection);
    setClipboard(text, tableData);
    // Both spies exist before paste() runs, so they count only what paste() emits.
    QSignalSpy pastedSpy(&view, &TableView::contentPasted);
    QSignalSpy refusedSpy(&view, &TableView::pasteRefused);

    view.paste();

    QCOMPARE(dump(model), expected);
    QCOMPARE(pastedSpy.count(), pasted ? 1 : 0);
    QCOMPARE(refusedSpy.count(), 0);
}

void TestTableView::pasteUneven_data()
{
    QTest::addColumn<QString>("text");

    // Five cells do not split evenly over two rows, so the paste is refused.
    QTest::newRow("five cells in two rows") << "a\tb\tc\nd\te\n";
    QTest::newRow("more rows than cells") << "a\n\n\nb";
    // Empty trailing cells are dropped before counting, so this block no longer divides.
    QTest::newRow("empty last cell") << "a\tb\nc\t\n";
}

void TestTableView::pasteUneven()
{
    QFETCH(QString, text);

    QStandardItemModel model;
    fill(model, 2, 4);
    // Taken before the paste, so the check below shows that a refused paste writes nothing.
    const QString before = dump(model);
    RecordingTableView view;
    view.setModel(&model);
    select(view, QRect(0, 1, 1, 1));
    setClipboard(text);
    QSignalSpy pastedSpy(&view, &TableView::contentPasted);
    QSignalSpy refusedSpy(&view, &TableView::pasteRefused);

    view.paste();

    const QString message
        = QStringLiteral("Invalid clipboard data, unable to perform paste operation.");
    QCOMPARE(dump(model), before);
    QCOMPARE(pastedSpy.count(), 0);
    QCOMPARE(refusedSpy.count(), 1);
    // The same message reaches listeners as the signal's first argument and the reportPasteError
    // override.
    QCOMPARE(refusedSpy.at(0).at(0).toString(), message);
    QCOMPARE(view.reported, QStringList { message });
}

void TestTableView::pasteUnevenWithoutDisplay()
{
    QStandardItemModel model;
    fill(model, 2, 2);
    TableView view;
    view.setModel(&model);
    select(view, QRect(0, 0, 1, 1));
    setClipboard(QStringLiteral("a\tb\tc\nd\te\n"));
    QSignalSpy refusedSpy(&view, &TableView::pasteRefused);

    // The default report must not open a modal box on a platform without a display.
    QTest::ignoreMessage(
        QtWarningMsg, "Invalid clipboard data, unable to perform paste operation.");
    view.paste();

    QCOMPARE(refusedSpy.count(), 1);
    // The refused paste leaves the plain 2x2 fill unchanged.
    QCOMPARE(dump(model), QStringLiteral("00\t01\n10\t11"));
}

void TestTableView::pasteIntoFixedSizeModel()
{
    FixedRowsModel model;
    fill(model, 2, 2);
    TableView view;
    view.setModel(&model);
    select(view, QRect(0, 1, 1, 1));
    setClipboard(QStringLiteral("a\tb\nc\td\n"));
    QSignalSpy pastedSpy(&view, &TableView::contentPasted);

    // The second pasted row would need a new row, which FixedRowsModel refuses; only "a\tb" lands
    // in row 1, and contentPasted still fires once.
    view.paste();

    QCOMPARE(dump(model), QStringLiteral("00\t01\na\tb"));
    QCOMPARE(pastedSpy.count(), 1);
}

void TestTableView::copyThenPaste()
{
    QStandardItemModel model;
    fill(model, 3, 3);
    TableView view;
    view.setModel(&model);
    select(view, QRect(0, 0, 2, 2));
    view.copy();

    // The header line travels only in the text; pasting uses the table data.
    select(view, QRect(1, 2, 1, 1));
    view.paste();

    // The 2x2 table data "00\t01\n10\t11" starts at row 2, column 1: row 2 gets 00 and 01, and an
    // added row 3 gets 10 and 11 with column 0 empty.
    QCOMPARE(dump(model), QStringLiteral("00\t01\t02\n10\t11\t12\n20\t00\t01\n\t10\t11"));
}

void TestTableView::keys()
{
    QStandardItemModel model;
    fill(model, 2, 2);
    TableView view;
    view.setModel(&model);
    view.setCurrentIndex(model.index(0, 0));
    QSignalSpy pastedSpy(&view, &TableView::contentPasted);

    QTest::keySequence(&view, QKeySequence::Copy);
    // The Copy shortcut copies the current cell alone, so no header line appears.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("00\n"));

    QTest::keyClick(&view, Qt::Key_Down);
    QCOMPARE(view.currentIndex(), model.index(1, 0));

    QTest::keySequence(&view, QKeySequence::Paste);
    QCOMPARE(pastedSpy.count(), 1);
    // The Paste shortcut writes "00" at the new current cell, row 1, column 0.
    QCOMPARE(dump(model), QStringLiteral("00\t01\n00\t11"));
}

// QTEST_MAIN supplies main() and the application object; the moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_MAIN(TestTableView)
#include "tst_tableview.moc"
