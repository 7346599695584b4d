#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QVariant>
#include <QVariantMap>

class MetadataTable;

/// The text of a metadata file (".vki"), written without building a QJsonDocument tree.
///
/// write() gives, byte for byte, what QJsonDocument::toJson(QJsonDocument::Indented) gives
/// for the same object: members sorted as QJsonObject sorts them, values converted as
/// QJsonValue::fromVariant() converts them, numbers, strings and indentation formatted as
/// the JSON writer formats them. Only the path is different: rows are streamed from the
/// table instead of being copied into JSON objects first.
///
/// Threads: the functions keep no state; write() reads the table under its storage lock.
class MetadataJson
{
public:
    /// Text of the object made of @p properties, "samples" and "wavelengths" (the counts,
    /// replacing properties of those names) and "data": one object per row 0 to
    /// @p samples − 1 of @p table with a member per column (null where a cell is absent;
    /// of two columns with one name the later one's cell). @p samples must not exceed the
    /// table's row count.
    static QByteArray write(const QVariantMap& properties, quint64 samples, quint64 wavelengths,
                            const MetadataTable& table);

    /// Reads a metadata file's text into @p properties (every top-level member but "data",
    /// converted as QJsonValue::toVariant() converts it) and the rows of its "data" array
    /// into the empty @p table, with the same result as parsing it with
    /// QJsonDocument::fromJson() and loading each row object's members in key order into
    /// cell(row, key), JSON nulls left absent. Returns false, with @p properties and
    /// @p table in an unspecified state, when the text is not an object this reader is sure
    /// about: invalid JSON and anything QJsonDocument reads in its own way (duplicate keys,
    /// unpaired surrogate escapes, raw control characters in strings, numbers it might
    /// refuse, very deep nesting). The caller then parses with QJsonDocument, which decides.
    /// @p dataElements receives the number of elements of "data" (0 when it is no array).
    /// On false, @p properties and @p table are left empty.
    static bool read(const QByteArray& text, QVariantMap* properties, MetadataTable* table,
                     int* dataElements);

    /// Appends the indented text of @p value nested @p indent levels deep, as the JSON
    /// writer does for a member value.
    static void appendValue(QByteArray& text, const QJsonValue& value, int indent);
    /// Appends @p value, converted as QJsonValue::fromVariant() converts it.
    static void appendVariant(QByteArray& text, const QVariant& value, int indent);
    /// Appends a number as the JSON writer formats it ("null" when not finite).
    static void appendNumber(QByteArray& text, double value);
    /// Appends a string's content with the JSON writer's escapes (no quotes).
    static void appendEscaped(QByteArray& text, const QString& value);

private:
    static bool readText(const QByteArray& text, QVariantMap* properties, MetadataTable* table,
                         int* dataElements);
};
