#pragma once

#include "data/matrix.h"
#include "data/matrixheader.h"

#include <QStringList>
#include <QVariantMap>

/// A choice among the metadata columns of a data set, for parameters that name a column.
///
/// The choices are @p initialChoices followed by the header's column names. A @p value
/// that is not among them is replaced by the first of @p preferred that is; failing that
/// it is appended, so a stored value always stays selectable. Without a header the result
/// is a text parameter holding @p value.
QVariantMap columnParameter(const QString& name, const QString& title, const QString& value,
                            const MatrixHeader& header, const QStringList& preferred = {},
                            const QStringList& initialChoices = {});
/// As above with the header of @p matrix (a null matrix gives the text parameter).
QVariantMap columnParameter(const QString& name, const QString& title, const QString& value,
                            const Matrix& matrix, const QStringList& preferred = {},
                            const QStringList& initialChoices = {});
/// The delivered @p matrix wins over the guessed @p header when both are present.
QVariantMap columnParameter(const QString& name, const QString& title, const QString& value,
                            const Matrix& matrix, const MatrixHeader& header,
                            const QStringList& preferred = {},
                            const QStringList& initialChoices = {});
