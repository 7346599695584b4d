/*
 * Implements the Matrix handle: opening a DataFile or adopting a shared one, deleting a data set's
 * two files, and registering Matrix and MatrixHeader as Qt meta-types once, also at application
 * start-up.
 */
#include "data/matrix.h"

#include "data/matrixheader.h"

#include <QCoreApplication>
#include <QFile>

#include <mutex>

Matrix::Matrix() = default;

Matrix::Matrix(const QString& path, int mode)
    : m_file(new DataFile(path, mode))
{
    registerDataMetaTypes();
}

Matrix::Matrix(QSharedPointer<DataFile> file)
    : m_file(std::move(file))
{
}

void Matrix::remove()
{
    if (m_file.isNull())
        return;
    const QString metaFileName = m_file->metaFileName();
    const QString dataFileName = m_file->dataFileName();
    // Marked before the handle is dropped, so neither the close this may trigger nor later saves
    // from other handles recreate the metadata file deleted below.
    m_file->markRemoved();
    m_file.reset();
    QFile::remove(metaFileName);
    QFile::remove(dataFileName);
}

void registerDataMetaTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<Matrix>("Matrix");
        qRegisterMetaType<MatrixHeader>("MatrixHeader");
    });
}

Q_COREAPP_STARTUP_FUNCTION(registerDataMetaTypes)
