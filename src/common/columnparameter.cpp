/*
 * Builds a parameter that lets the user pick a metadata column. choiceOfColumns appends the
 * table's horizontal header names after the fixed choices and settles which value is selected. The
 * three columnParameter overloads only decide which table to read, a matrix's own or a header's,
 * and fall back to a plain text parameter when neither exists.
 */
#include "common/columnparameter.h"

#include "common/nodeparameters.h"
#include "data/metadatatable.h"

namespace {

QVariantMap choiceOfColumns(const QString& name, const QString& title, const QString& value,
                            const MetadataTable& table, const QStringList& preferred,
                            const QStringList& initialChoices)
{
    QStringList choices = initialChoices;
    for (int column = 0; column < table.columnCount(); ++column)
        choices.append(table.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    QString chosen = value;
    // Example: value "Dose" with columns {"Name", "Amount"} and preferred {"Conc", "Amount"} picks
    // "Amount"; when no preferred name is present, "Dose" is kept and appended below.
    if (!choices.contains(chosen)) {
        for (const QString& candidate : preferred) {
            if (choices.contains(candidate)) {
                chosen = candidate;
                break;
            }
        }
    }
    if (!choices.contains(chosen))
        choices.append(chosen);
    return enumParameter(name, title, chosen, choices);
}

} // namespace

QVariantMap columnParameter(const QString& name, const QString& title, const QString& value,
                            const MatrixHeader& header, const QStringList& preferred,
                            const QStringList& initialChoices)
{
    if (!header)
        return textParameter(name, title, value, QString());
    return choiceOfColumns(name, title, value, header->metadata, preferred, initialChoices);
}

QVariantMap columnParameter(const QString& name, const QString& title, const QString& value,
                            const Matrix& matrix, const QStringList& preferred,
                            const QStringList& initialChoices)
{
    if (!matrix)
        return textParameter(name, title, value, QString());
    // The data set's own table gives the same names as its header, without copying rows.
    return choiceOfColumns(name, title, value, matrix->metadata(), preferred, initialChoices);
}

QVariantMap columnParameter(const QString& name, const QString& title, const QString& value,
                            const Matrix& matrix, const MatrixHeader& header,
                            const QStringList& preferred, const QStringList& initialChoices)
{
    // A null matrix with a null header still takes the matrix overload, which returns the text
    // parameter.
    if (matrix || !header)
        return columnParameter(name, title, value, matrix, preferred, initialChoices);
    return columnParameter(name, title, value, header, preferred, initialChoices);
}
