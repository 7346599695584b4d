#pragma once

#include "data/datafile.h"

#include <QMetaType>
#include <QSharedPointer>
#include <QString>

#include <functional>

/// Shared handle to one file-backed data set (DataFile); behaves as a shared pointer.
/// Default-constructed it is null. Copies share the data set with atomic counts, so
/// handles may be copied and released on any thread; the last one to let go closes the
/// data set (metadata saved when writable and changed, regions unmapped, files closed).
class Matrix
{
public:
    Matrix();
    /// Opens or creates the data set at @p path in @p mode (a DataFile::Mode). Throws what
    /// DataFile's constructor throws; a failure leaves no handle.
    Matrix(const QString& path, int mode);
    explicit Matrix(QSharedPointer<DataFile> file);

    bool isNull() const { return m_file.isNull(); }
    explicit operator bool() const { return !m_file.isNull(); }
    bool operator!() const { return m_file.isNull(); }
    DataFile* operator->() const { return m_file.data(); }
    DataFile& operator*() const { return *m_file; }
    DataFile* data() const { return m_file.data(); }
    QSharedPointer<DataFile> file() const { return m_file; }

    friend bool operator==(const Matrix& a, const Matrix& b) { return a.m_file == b.m_file; }
    friend bool operator!=(const Matrix& a, const Matrix& b) { return a.m_file != b.m_file; }

    /// Makes this handle null (closing the data set if it was the last handle), then
    /// deletes the metadata file and the numbers file. Failed deletions are ignored. Other
    /// handles to the same data set keep their mappings but never save again, so the
    /// deleted metadata file does not come back when they close.
    void remove();

private:
    QSharedPointer<DataFile> m_file;
};

/// Callback receiving a data set.
using MatrixCallback = std::function<void(Matrix)>;

/// Registers Matrix and MatrixHeader with Qt's meta-type system under exactly the names
/// "Matrix" and "MatrixHeader", so they are port types and travel through queued
/// connections and QVariant. Idempotent and thread-safe; also run at library start-up.
void registerDataMetaTypes();

Q_DECLARE_METATYPE(Matrix)
