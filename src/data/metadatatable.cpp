/*
 * Keeps a table model of named columns whose cells are QVariants, stored column by column; a
 * column's stored cells may end before the row count, and absent cells read as invalid values. A
 * hash from each name to the first column with that name serves lookups and is rebuilt whenever
 * names shift. Three locks cooperate: the column lock serializes changes to column names and
 * count, the row lock serializes changes to the row count, and the shared storage lock guards
 * every access to the containers. Writers take them in that order, and readers take only the
 * storage lock in shared mode. Model signals are sent with the storage lock released, so views
 * reading the model from their handlers can take it. Views see lists and maps as joined text and
 * edit them as compact JSON, which setData() turns back into lists or maps.
 */
#include "data/metadatatable.h"

#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <limits>
#include <vector>

namespace
{

// columnWidths() measures only this many leading rows, bounding its cost on long tables.
constexpr int headerRowsMeasured = 50;
// Pixels added to every measured text; also the least width any column gets.
constexpr int widthPadding = 25;

// Both variant lists and string lists count as lists for display and editing.
bool isList(const QVariant& value)
{
    const int type = value.userType();
    return type == QMetaType::QVariantList || type == QMetaType::QStringList;
}

// Hashes count as maps too; editText() writes them as JSON objects through toMap().
bool isMap(const QVariant& value)
{
    const int type = value.userType();
    return type == QMetaType::QVariantMap || type == QMetaType::QVariantHash;
}

// Lists join their elements' strings with ", ", e.g. [1, "a"] gives "1, a". On an empty list,
// chop(2) leaves the empty text empty. Maps give "{key:value, ...}" in key order, or "{}" when
// empty.
QString displayText(const QVariant& value)
{
    if (isList(value)) {
        QString text;
        const QVariantList list = value.toList();
        for (const QVariant& element : list)
            text += element.toString() + QStringLiteral(", ");
        text.chop(2);
        return text;
    }
    if (isMap(value)) {
        const QVariantMap map = value.toMap();
        QString text = QStringLiteral("{");
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            text += it.key() + QLatin1Char(':') + it.value().toString() + QStringLiteral(", ");
        if (!map.isEmpty())
            text.chop(2);
        return text + QLatin1Char('}');
    }
    return value.toString();
}

// Only reached for lists and maps, so the else branch handles maps and hashes; a map {x: 2} gives
// {"x":2}.
QString editText(const QVariant& value)
{
    QJsonDocument document;
    if (isList(value))
        document = QJsonDocument(QJsonArray::fromVariantList(value.toList()));
    else
        document = QJsonDocument(QJsonObject::fromVariantMap(value.toMap()));
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

// What setData() stores for an edited value: empty text clears the cell, text holding a
// non-empty JSON array or object becomes a list or map, anything else stays as it is.
QVariant storedValue(const QVariant& value)
{
    const int type = value.userType();
    if (type != QMetaType::QString && type != QMetaType::QByteArray)
        return value;
    const QByteArray bytes
        = type == QMetaType::QString ? value.toString().toUtf8() : value.toByteArray();
    // An empty string becomes an invalid QVariant, which data() returns unchanged, so clearing the
    // edit text clears the cell.
    if (bytes.isEmpty())
        return QVariant();
    // Whitespace-only text trims to nothing, starts with neither bracket and stays a string.
    const QByteArray trimmed = bytes.trimmed();
    if (!trimmed.startsWith('[') && !trimmed.startsWith('{'))
        return value;
    QJsonParseError error;
    // The untrimmed bytes are parsed, since JSON allows the surrounding whitespace.
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return value;
    // "[]" and "{}" parse without error but fall through, so they are kept as the typed strings.
    if (document.isArray() && !document.array().isEmpty())
        return document.array().toVariantList();
    if (document.isObject() && !document.object().isEmpty())
        return document.object().toVariantMap();
    return value;
}

} // namespace

MetadataTable::MetadataTable(QObject* parent)
    : QAbstractTableModel(parent)
{
}

MetadataTable::~MetadataTable() = default;

int MetadataTable::rowCount(const QModelIndex& parent) const
{
    // Cells have no children: counting rows under a cell would make the table a tree
    // of itself to every view.
    if (parent.isValid())
        return 0;
    std::shared_lock<std::shared_mutex> storage(m_storageLock);
    return m_rowCount;
}

int MetadataTable::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    std::shared_lock<std::shared_mutex> storage(m_storageLock);
    return m_columns.size();
}

QVariant MetadataTable::data(const QModelIndex& index, int role) const
{
    // Indexes from another model are refused, since their row and column would address the wrong
    // cells.
    if (!index.isValid() || index.model() != this)
        return QVariant();
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::UserRole)
        return QVariant();

    QVariant value;
    {
        std::shared_lock<std::shared_mutex> storage(m_storageLock);
        const int row = index.row();
        const int column = index.column();
        if (row < 0 || row >= m_rowCount || column < 0 || column >= int(m_cells.size()))
            return QVariant();
        const Column& cells = m_cells[std::size_t(column)];
        // Rows below the row count but past a column's stored length are absent cells.
        if (std::size_t(row) >= cells.size())
            return QVariant();
        value = cells[std::size_t(row)];
    }

    // UserRole gives the stored variant untouched; absent cells stay invalid under every role.
    if (role == Qt::UserRole || !value.isValid())
        return value;
    // Editing a list or map starts from its compact JSON, which storedValue() parses back. Other
    // values are edited as display text, e.g. a number as its string.
    if (role == Qt::EditRole && (isList(value) || isMap(value)))
        return editText(value);
    return displayText(value);
}

bool MetadataTable::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.model() != this || role != Qt::EditRole)
        return false;
    const int row = index.row();
    const int column = index.column();
    // Rows past the end are accepted and created; columns past the end are not.
    if (!validRow(row) || column < 0)
        return false;

    const QVariant stored = storedValue(value);
    // The row lock is held to the end, so no other row writer changes the count between the read
    // and the insertion. It also keeps removeColumns(), which takes it too, from dropping the
    // column before the write.
    std::lock_guard<std::mutex> rowsGuard(m_rowsLock);
    int oldRowCount = 0;
    {
        std::shared_lock<std::shared_mutex> storage(m_storageLock);
        if (column >= int(m_cells.size()))
            return false;
        oldRowCount = m_rowCount;
    }
    // Writing row 7 of a 5-row table announces rows 5 to 7, and the count becomes 8.
    if (row >= oldRowCount) {
        beginInsertRows(QModelIndex(), oldRowCount, row);
        {
            std::lock_guard<std::shared_mutex> storage(m_storageLock);
            m_rowCount = row + 1;
        }
        endInsertRows();
    }
    {
        std::lock_guard<std::shared_mutex> storage(m_storageLock);
        growCellLocked(row, column) = stored;
    }
    emit dataChanged(index, index);
    return true;
}

QVariant MetadataTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return QString::number(qint64(section) + 1);
    std::shared_lock<std::shared_mutex> storage(m_storageLock);
    if (section < 0 || section >= m_columns.size())
        return QVariant();
    return m_columns.at(section);
}

bool MetadataTable::setHeaderData(
    int section, Qt::Orientation orientation, const QVariant& value, int role)
{
    if (role != Qt::EditRole || orientation != Qt::Horizontal)
        return false;
    std::lock_guard<std::mutex> columnsGuard(m_columnsLock);
    std::lock_guard<std::shared_mutex> storage(m_storageLock);
    if (section < 0 || section >= m_columns.size())
        return false;
    // The name is stored as given, without columnKey() stripping. The rebuilt hash follows the
    // rename, and if the name now repeats an earlier one, lookups find the earlier column.
    m_columns[section] = value.toString();
    rebuildColumnPositionsLocked();
    return true;
}

bool MetadataTable::insertRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || row < 0 || count < 1)
        return false;
    std::lock_guard<std::mutex> rowsGuard(m_rowsLock);
    {
        std::shared_lock<std::shared_mutex> storage(m_storageLock);
        // row may equal the count, which appends. The new count must stay below INT_MAX so that a
        // later row + 1 still fits.
        if (row > m_rowCount || qint64(m_rowCount) + count >= std::numeric_limits<int>::max())
            return false;
    }
    beginInsertRows(QModelIndex(), row, row + count - 1);
    {
        std::lock_guard<std::shared_mutex> storage(m_storageLock);
        // Only columns stored past row need blank cells pushed in; shorter columns already read
        // the new rows as absent. Inserting 2 at row 1 into a 3-cell column gives 5 cells, with
        // old row 1 now at row 3.
        for (Column& cells : m_cells) {
            if (cells.size() > std::size_t(row))
                cells.insert(cells.begin() + row, std::size_t(count), QVariant());
        }
        m_rowCount += count;
    }
    endInsertRows();
    return true;
}

bool MetadataTable::removeRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || row < 0 || count < 0)
        return false;
    std::lock_guard<std::mutex> rowsGuard(m_rowsLock);
    {
        std::shared_lock<std::shared_mutex> storage(m_storageLock);
        if (qint64(m_rowCount) < qint64(row) + count)
            return false;
    }
    // A zero count passes the range check and succeeds without signals.
    if (count == 0)
        return true;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    {
        std::lock_guard<std::shared_mutex> storage(m_storageLock);
        for (Column& cells : m_cells) {
            // Columns ending at or before row hold none of the removed cells; others lose only
            // what they store. Removing rows 2 to 5 from a 4-cell column erases cells 2 and 3.
            if (cells.size() <= std::size_t(row))
                continue;
            const std::size_t end = std::min(cells.size(), std::size_t(row) + std::size_t(count));
            cells.erase(cells.begin() + row, cells.begin() + std::ptrdiff_t(end));
        }
        m_rowCount -= count;
    }
    endRemoveRows();
    return true;
}

bool MetadataTable::removeColumns(int column, int count, const QModelIndex& parent)
{
    if (parent.isValid() || column < 0 || count < 0)
        return false;
    std::lock_guard<std::mutex> columnsGuard(m_columnsLock);
    {
        std::shared_lock<std::shared_mutex> storage(m_storageLock);
        if (qint64(m_columns.size()) < qint64(column) + count)
            return false;
    }
    if (count == 0)
        return true;
    beginRemoveColumns(QModelIndex(), column, column + count - 1);
    {
        // The row lock is taken too: setData() checks the column under it and writes later, so
        // holding it here keeps a column from vanishing between that check and that write.
        std::lock_guard<std::mutex> rowsGuard(m_rowsLock);
        std::lock_guard<std::shared_mutex> storage(m_storageLock);
        m_columns.remove(column, count);
        m_cells.erase(m_cells.begin() + column, m_cells.begin() + column + count);
        // Columns after the removed block move down, so every stored position must be recomputed.
        rebuildColumnPositionsLocked();
    }
    endRemoveColumns();
    return true;
}

Qt::ItemFlags MetadataTable::flags(const QModelIndex& index) const
{
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    // Editability follows one atomic flag, so setEditable() from any thread affects later calls
    // without a lock.
    if (m_editable.load())
        result |= Qt::ItemIsEditable;
    else
        result &= ~Qt::ItemFlags(Qt::ItemIsEditable);
    return result;
}

int MetadataTable::columnIndex(const QString& name)
{
    // Names are compared after columnKey() stripping, so "a:b" and "ab" name the same column.
    const QString key = columnKey(name);
    std::lock_guard<std::mutex> columnsGuard(m_columnsLock);
    // Every writer of the column names holds the column lock, so this lookup needs no
    // storage lock.
    const int existing = findColumnLocked(key);
    if (existing >= 0)
        return existing;

    // The row lock as well, so that the column announcement never interleaves with a
    // row announcement from another thread.
    std::lock_guard<std::mutex> rowsGuard(m_rowsLock);
    const int column = m_columns.size();
    beginInsertColumns(QModelIndex(), column, column);
    {
        std::lock_guard<std::shared_mutex> storage(m_storageLock);
        m_columns.append(key);
        // A new key is never already in the hash, so this insert matches what
        // rebuildColumnPositionsLocked() would produce.
        m_columnPositions.insert(key, column);
        m_cells.emplace_back();
    }
    endInsertColumns();
    return column;
}

// Creates the column when it is missing, even if the row is then refused.
QVariant& MetadataTable::cell(int row, const QString& name)
{
    return cell(row, columnIndex(name));
}

QVariant& MetadataTable::cell(int row, int column)
{
    // Refused rows and negative columns get the scratch cell, so the caller always receives a
    // writable reference.
    if (!validRow(row) || column < 0)
        return scratchCell();
    std::lock_guard<std::mutex> rowsGuard(m_rowsLock);
    std::lock_guard<std::shared_mutex> storage(m_storageLock);
    if (column >= int(m_cells.size()))
        return scratchCell();
    return growCellLocked(row, column);
}

// The name is looked up as given, without columnKey() stripping.
bool MetadataTable::hasColumn(const QString& name) const
{
    std::shared_lock<std::shared_mutex> storage(m_storageLock);
    return m_columnPositions.contains(name);
}

MetadataTable& MetadataTable::assign(const MetadataTable& other)
{
    if (&other == this)
        return *this;

    // The other table is copied under its own shared lock, which is released before this table's
    // locks are taken, so the two tables' locks are never held together.
    QVector<QString> columns;
    std::deque<Column> cells;
    int rows = 0;
    {
        std::shared_lock<std::shared_mutex> storage(other.m_storageLock);
        columns = other.m_columns;
        cells = other.m_cells;
        rows = other.m_rowCount;
    }

    std::lock_guard<std::mutex> columnsGuard(m_columnsLock);
    std::lock_guard<std::mutex> rowsGuard(m_rowsLock);
    // A reset replaces names, cells and row count in one step, and views reread everything.
    beginResetModel();
    {
        std::lock_guard<std::shared_mutex> storage(m_storageLock);
        m_columns = std::move(columns);
        m_cells = std::move(cells);
        m_rowCount = rows;
        rebuildColumnPositionsLocked();
    }
    endResetModel();
    return *this;
}

QVector<int> MetadataTable::columnWidths(const QFont& font) const
{
    QVector<QString> names;
    QVector<QVector<QVariant>> rows;
    {
        std::shared_lock<std::shared_mutex> storage(m_storageLock);
        names = m_columns;
        const int measured = std::min(m_rowCount, headerRowsMeasured);
        rows.resize(measured);
        for (int row = 0; row < measured; ++row) {
            rows[row].resize(int(m_cells.size()));
            for (std::size_t column = 0; column < m_cells.size(); ++column) {
                if (std::size_t(row) < m_cells[column].size())
                    rows[row][int(column)] = m_cells[column][std::size_t(row)];
            }
        }
    }

    const QFontMetrics metrics(font);
    // Each width is the largest of the padding, the header's advance plus padding and each valid
    // cell's display text plus padding. A 40-pixel header over cells of at most 60 pixels gives
    // 85.
    QVector<int> widths(names.size(), widthPadding);
    for (int column = 0; column < names.size(); ++column)
        widths[column]
            = std::max(widths[column], metrics.horizontalAdvance(names[column]) + widthPadding);
    for (const QVector<QVariant>& row : rows) {
        for (int column = 0; column < names.size() && column < row.size(); ++column) {
            const QVariant& value = row[column];
            if (value.isValid())
                widths[column] = std::max(
                    widths[column], metrics.horizontalAdvance(displayText(value)) + widthPadding);
        }
    }
    return widths;
}

QStringList MetadataTable::columnNames() const
{
    std::shared_lock<std::shared_mutex> storage(m_storageLock);
    return QStringList(m_columns.cbegin(), m_columns.cend());
}

QVariant MetadataTable::value(int row, const QString& name) const
{
    // The name is stripped as columnIndex() strips it, so a lookup of "a:b" reads the column
    // created as "ab".
    const QString key = columnKey(name);
    std::shared_lock<std::shared_mutex> storage(m_storageLock);
    const int column = m_columnPositions.value(key, -1);
    if (column < 0 || row < 0 || row >= m_rowCount)
        return QVariant();
    const Column& cells = m_cells[std::size_t(column)];
    return std::size_t(row) < cells.size() ? cells[std::size_t(row)] : QVariant();
}

QVariant MetadataTable::value(int row, int column) const
{
    std::shared_lock<std::shared_mutex> storage(m_storageLock);
    if (column < 0 || std::size_t(column) >= m_cells.size() || row < 0 || row >= m_rowCount)
        return QVariant();
    const Column& cells = m_cells[std::size_t(column)];
    return std::size_t(row) < cells.size() ? cells[std::size_t(row)] : QVariant();
}

bool MetadataTable::readCells(int row, const int* columns, int count, QVariant* out)
{
    // A refused row returns false and leaves out untouched. columns and out must each hold count
    // entries.
    if (!validRow(row))
        return false;
    std::lock_guard<std::mutex> rowsGuard(m_rowsLock);
    std::lock_guard<std::shared_mutex> storage(m_storageLock);
    // Reading raises the row count to cover row, which is why the storage lock is taken
    // exclusively here.
    m_rowCount = std::max(m_rowCount, row + 1);
    for (int i = 0; i < count; ++i) {
        const int column = columns[i];
        // Columns out of range give invalid values instead of failing the call.
        if (column < 0 || std::size_t(column) >= m_cells.size()) {
            out[i] = QVariant();
            continue;
        }
        const Column& cells = m_cells[std::size_t(column)];
        out[i] = std::size_t(row) < cells.size() ? cells[std::size_t(row)] : QVariant();
    }
    return true;
}

bool MetadataTable::setValue(int row, const QString& name, const QVariant& value)
{
    // The column is created before the row is checked, so a refused row still adds it.
    const int column = columnIndex(name);
    if (!validRow(row))
        return false;
    std::lock_guard<std::mutex> rowsGuard(m_rowsLock);
    std::lock_guard<std::shared_mutex> storage(m_storageLock);
    // columnIndex() has released its locks, so the column is checked again before writing.
    if (column >= int(m_cells.size()))
        return false;
    growCellLocked(row, column) = value;
    return true;
}

QVector<QVariant> MetadataTable::rowValues(int row) const
{
    std::shared_lock<std::shared_mutex> storage(m_storageLock);
    // The result always has one entry per column; all entries stay invalid when the row is out of
    // range.
    QVector<QVariant> values(int(m_cells.size()));
    if (row < 0 || row >= m_rowCount)
        return values;
    for (std::size_t column = 0; column < m_cells.size(); ++column) {
        if (std::size_t(row) < m_cells[column].size())
            values[int(column)] = m_cells[column][std::size_t(row)];
    }
    return values;
}

void MetadataTable::visitRows(
    int count, const std::function<void(int row, const QVariant* const* cells)>& visit) const
{
    // The shared lock is held across every callback, so cell pointers stay valid only during
    // visit. visit must not call any method here that takes the storage lock exclusively.
    std::shared_lock<std::shared_mutex> storage(m_storageLock);
    // A count above the row count is cut to it; rows are visited in order from 0.
    const int rows = std::min(count, m_rowCount);
    std::vector<const QVariant*> cells(m_cells.size());
    for (int row = 0; row < rows; ++row) {
        for (std::size_t column = 0; column < m_cells.size(); ++column) {
            const Column& values = m_cells[column];
            // Absent cells are passed as null pointers.
            cells[column] = std::size_t(row) < values.size() ? &values[std::size_t(row)] : nullptr;
        }
        visit(row, cells.data());
    }
}

void MetadataTable::ensureRowCount(int count)
{
    // Non-positive counts, and counts whose last row validRow() refuses, change nothing; the count
    // only ever grows here.
    if (count <= 0 || !validRow(count - 1))
        return;
    std::lock_guard<std::mutex> rowsGuard(m_rowsLock);
    std::lock_guard<std::shared_mutex> storage(m_storageLock);
    m_rowCount = std::max(m_rowCount, count);
}

bool MetadataTable::isEditable() const
{
    return m_editable.load();
}

void MetadataTable::setEditable(bool editable)
{
    m_editable.store(editable);
}

QString MetadataTable::columnKey(const QString& name)
{
    // Colons and semicolons are dropped wherever they appear, e.g. "a:b;c" gives "abc".
    QString key = name;
    key.remove(QLatin1Char(':'));
    key.remove(QLatin1Char(';'));
    return key;
}

// The largest accepted row is INT_MAX − 2, so row + 1 stays below INT_MAX, the same bound
// insertRows() keeps.
bool MetadataTable::validRow(int row)
{
    // row + 1 must still be a row count.
    return row >= 0 && row < std::numeric_limits<int>::max() - 1;
}

// Called with the column lock held; returns -1 when the key is absent.
int MetadataTable::findColumnLocked(const QString& key) const
{
    return m_columnPositions.value(key, -1);
}

void MetadataTable::rebuildColumnPositionsLocked()
{
    // The first of several columns with the same name wins, as a scan from the left would.
    m_columnPositions.clear();
    m_columnPositions.reserve(m_columns.size());
    for (int column = 0; column < m_columns.size(); ++column) {
        if (!m_columnPositions.contains(m_columns[column]))
            m_columnPositions.insert(m_columns[column], column);
    }
}

// The caller holds the storage lock exclusively and passes a column in range. This raises the row
// count without model signals; setData() sends them itself before calling here.
QVariant& MetadataTable::growCellLocked(int row, int column)
{
    Column& cells = m_cells[std::size_t(column)];
    if (cells.size() <= std::size_t(row))
        cells.resize(std::size_t(row) + 1);
    m_rowCount = std::max(m_rowCount, row + 1);
    return cells[std::size_t(row)];
}

QVariant& MetadataTable::scratchCell()
{
    // Refused cell accesses get a per-thread value outside the table, so callers that
    // write through the reference touch nothing shared.
    thread_local QVariant scratch;
    // The value is reset on each call, so a refused access never reads what an earlier refused
    // write left behind.
    scratch = QVariant();
    return scratch;
}
