#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <shared_mutex>

class QFont;

/// Per-sample metadata of a data set: one row per sample, named columns, each cell a
/// QVariant (number, text, boolean, list, map or null). A Qt table model, so views show
/// and edit it, and the store nodes read and write by row number and column name.
///
/// Column names never contain ":" or ";" when added through columnIndex(): every lookup
/// by name removes them first. Columns are added only through columnIndex() (directly or
/// through cell()); insertColumns() keeps the refusing default. An absent cell reads as
/// an invalid QVariant.
///
/// Refusals are reported by return value only: calls naming rows, columns or sections
/// outside the table return false (or an invalid value) and touch nothing.
///
/// Threads: writers are serialised by the column lock and the row lock (always taken in
/// that order, column lock first) and emit the model notifications while holding them, so
/// a receiver connected directly must not call a writer of the same table. Readers
/// (data(), headerData(), the counts, hasColumn(), value(), columnWidths()) may run on any
/// thread at the same time as a writer: the storage has its own short lock that is never
/// held while a signal is emitted. cell() hands out a reference into the storage: it stays
/// valid while rows and columns are only added (not across removeRows(), removeColumns(),
/// insertRows() or assign()), but reading and writing the same cell through it from two
/// threads needs outside synchronisation; value() and setValue() are the locked
/// alternatives.
class MetadataTable : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit MetadataTable(QObject* parent = nullptr);
    ~MetadataTable() override;

    /// Counts of the table; 0 under a valid parent (cells have no children).
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    /// Display, edit and user roles; see the class notes for the text of lists and maps.
    /// Display: a list as its elements' texts joined by ", ", a map as "{key:value, ...}".
    /// Edit: lists and maps as compact JSON. User: the value unchanged.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    /// Edit role only. Writing beyond the last row announces and adds the rows up to it.
    /// Empty text clears the cell; text holding a non-empty JSON array or object is stored
    /// as a list or map; anything else is stored unchanged.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    /// Horizontal: the column name. Vertical: the row number counted from 1.
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    /// Renames a column (horizontal, edit role); emits no notification.
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
        int role = Qt::EditRole) override;
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeColumns(int column, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    /// Index of the column called @p name without its ":" and ";" characters; a missing
    /// column is appended (announced as a column insertion) and its index returned.
    int columnIndex(const QString& name);
    /// The cell at @p row of column @p name (created as by columnIndex()). Rows up to
    /// @p row are added silently (no model notification). A negative @p row, or one past
    /// the largest table, yields a scratch value that is not part of the table.
    QVariant& cell(int row, const QString& name);
    /// The cell at @p row of an existing column @p column; rows are added as above. A
    /// column outside the table yields the scratch value.
    QVariant& cell(int row, int column);
    /// Whether a column has exactly this name (":" and ";" are not removed).
    bool hasColumn(const QString& name) const;
    /// Replaces rows and column names by copies of @p other's inside a model reset.
    /// editable is not copied. @p other is read under its own storage lock first, so two
    /// tables never hold each other's locks.
    MetadataTable& assign(const MetadataTable& other);
    /// One width in pixels per column: 25 plus the widest of the header text and the
    /// display text of the first 50 rows, at least 25.
    QVector<int> columnWidths(const QFont& font) const;

    /// Column names in column order.
    QStringList columnNames() const;
    /// Copy of the cell at @p row of column @p name (":" and ";" removed); invalid when
    /// absent. Creates nothing.
    QVariant value(int row, const QString& name) const;
    /// Copy of the cell at @p row of column @p column; invalid when absent. Creates nothing.
    QVariant value(int row, int column) const;
    /// Copies of the cells of @p row in the @p count columns @p columns into @p out (invalid
    /// where absent or where a column is outside the table). Like cell(), rows up to @p row
    /// are added silently; nothing else is created. One lock for the whole row, so loops
    /// over many rows that resolved their columns once stay cheap. False for a refused row.
    bool readCells(int row, const int* columns, int count, QVariant* out);
    /// Locked counterpart of cell(row, name) = value. Returns false for a refused row.
    bool setValue(int row, const QString& name, const QVariant& value);
    /// Copies of the cells of @p row, one per column (invalid where absent).
    QVector<QVariant> rowValues(int row) const;
    /// Calls @p visit for rows 0 to @p count − 1 (at most rowCount()) with one pointer per
    /// column, in column order, to the row's cell, null where the cell is absent. The table
    /// is read-locked throughout: @p visit must not change this table.
    void visitRows(int count,
                   const std::function<void(int row, const QVariant* const* cells)>& visit) const;
    /// Adds rows silently until there are at least @p count.
    void ensureRowCount(int count);

    bool isEditable() const;
    void setEditable(bool editable);

    /// @p name without ":" and ";".
    static QString columnKey(const QString& name);

private:
    friend class MetadataJson; // loads files straight into an empty table

    // Column-major: m_cells[c] holds the cells of column c for rows 0..size-1; rows at or
    // beyond that size have no cell in that column. std::deque keeps element addresses
    // stable while cells and columns are appended, which is what cell() relies on.
    using Column = std::deque<QVariant>;

    static bool validRow(int row);
    int findColumnLocked(const QString& key) const;
    void rebuildColumnPositionsLocked();
    QVariant& growCellLocked(int row, int column);
    static QVariant& scratchCell();

    QVector<QString> m_columns;
    QHash<QString, int> m_columnPositions;
    std::deque<Column> m_cells;
    int m_rowCount = 0;
    std::atomic<bool> m_editable { false };
    std::mutex m_columnsLock;
    std::mutex m_rowsLock;
    mutable std::shared_mutex m_storageLock;
};
