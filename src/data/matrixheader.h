#pragma once

#include "common/noncopyable.h"
#include "data/matrix.h"
#include "data/metadatatable.h"

#include <QMetaType>
#include <QSharedPointer>
#include <QStringList>
#include <QVariantMap>

/// Shared handle to the description of a data set without its numbers: its properties
/// and its metadata table (column names and, when taken from a data set, its rows). Lets
/// a node learn the metadata columns of a future input or output. Null when
/// default-constructed; copies share one record (atomic counts).
class MatrixHeader
{
public:
    struct Record : NonCopyable {
        QVariantMap properties;
        MetadataTable metadata;
    };

    MatrixHeader();
    explicit MatrixHeader(QSharedPointer<Record> record);
    /// A header with a new, empty record.
    static MatrixHeader create();

    bool isNull() const { return m_record.isNull(); }
    explicit operator bool() const { return !m_record.isNull(); }
    bool operator!() const { return m_record.isNull(); }
    Record* operator->() const { return m_record.data(); }
    Record& operator*() const { return *m_record; }
    Record* data() const { return m_record.data(); }

    friend bool operator==(const MatrixHeader& a, const MatrixHeader& b)
    {
        return a.m_record == b.m_record;
    }
    friend bool operator!=(const MatrixHeader& a, const MatrixHeader& b) { return !(a == b); }

    /// Metadata column names in column order; empty for a null header.
    QStringList columnNames() const;

private:
    QSharedPointer<Record> m_record;
};

/// Header of @p matrix: its properties and a copy of its metadata table; null for a null
/// matrix.
MatrixHeader makeHeader(const Matrix& matrix);
/// Independent copy of @p header (properties and metadata table); null for a null header.
MatrixHeader cloneHeader(const MatrixHeader& header);

Q_DECLARE_METATYPE(MatrixHeader)
