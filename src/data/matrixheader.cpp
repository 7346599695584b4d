/*
 * Creates and copies MatrixHeader handles. create() calls registerDataMetaTypes() and wraps a new,
 * empty record. makeHeader() and cloneHeader() each fill a new record with the properties and an
 * assigned copy of the metadata table, so the result never shares its record with the matrix or
 * header it came from.
 */
#include "data/matrixheader.h"

MatrixHeader::MatrixHeader() = default;

MatrixHeader::MatrixHeader(QSharedPointer<Record> record)
    : m_record(std::move(record))
{
}

MatrixHeader MatrixHeader::create()
{
    registerDataMetaTypes();
    return MatrixHeader(QSharedPointer<Record>::create());
}

QStringList MatrixHeader::columnNames() const
{
    return m_record ? m_record->metadata.columnNames() : QStringList();
}

MatrixHeader makeHeader(const Matrix& matrix)
{
    if (!matrix)
        return MatrixHeader();
    MatrixHeader header = MatrixHeader::create();
    header->properties = matrix->properties();
    header->metadata.assign(matrix->metadata());
    return header;
}

MatrixHeader cloneHeader(const MatrixHeader& header)
{
    if (!header)
        return MatrixHeader();
    MatrixHeader copy = MatrixHeader::create();
    copy->properties = header->properties;
    copy->metadata.assign(header->metadata);
    return copy;
}
