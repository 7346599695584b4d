#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

/// Builders of the parameter descriptors a node publishes in its configuration.
/// Each returns exactly the keys its kind defines (see the host's descriptor keys).

QVariantMap fileParameter(const QString& name, const QString& title, const QString& value,
                          const QString& filter, const QString& fileMode);
QVariantMap hiddenParameter(const QString& name, const QVariant& value);
/// "placeholder" is present only when @p placeholder is not empty.
QVariantMap textParameter(const QString& name, const QString& title, const QVariant& value,
                          const QString& placeholder);
QVariantMap integerParameter(const QString& name, const QString& title, qint64 value, qint64 min,
                             qint64 max);
QVariantMap labelParameter(const QString& title);
/// "enum" holds the choices joined with ";" (empty text for none).
QVariantMap enumParameter(const QString& name, const QString& title, const QString& value,
                          const QStringList& choices);
/// A port's title (under "name") and description.
QVariantMap portInfo(const QString& title, const QString& description);
