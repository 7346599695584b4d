/*
 * Builds each descriptor as a QVariantMap literal with fixed key names. The only conditional key
 * is the text placeholder, and no argument is validated or range-checked.
 */
#include "common/nodeparameters.h"

QVariantMap fileParameter(const QString& name, const QString& title, const QString& value,
                          const QString& filter, const QString& fileMode)
{
    // The filter is stored under the key "file", not "filter".
    return { { QStringLiteral("name"), name },
             { QStringLiteral("title"), title },
             { QStringLiteral("value"), value },
             { QStringLiteral("file"), filter },
             { QStringLiteral("fileMode"), fileMode } };
}

QVariantMap hiddenParameter(const QString& name, const QVariant& value)
{
    // Carries no title; its only flag is "visible" set to false.
    return { { QStringLiteral("name"), name },
             { QStringLiteral("value"), value },
             { QStringLiteral("visible"), false } };
}

QVariantMap textParameter(const QString& name, const QString& title, const QVariant& value,
                          const QString& placeholder)
{
    QVariantMap result { { QStringLiteral("name"), name },
                         { QStringLiteral("title"), title },
                         { QStringLiteral("value"), value } };
    if (!placeholder.isEmpty())
        result.insert(QStringLiteral("placeholder"), placeholder);
    return result;
}

QVariantMap integerParameter(const QString& name, const QString& title, qint64 value, qint64 min,
                             qint64 max)
{
    // min and max are stored as given; nothing here checks that min <= value <= max.
    return { { QStringLiteral("name"), name },
             { QStringLiteral("title"), title },
             { QStringLiteral("value"), value },
             { QStringLiteral("min"), min },
             { QStringLiteral("max"), max } };
}

QVariantMap labelParameter(const QString& title)
{
    // A label has an empty name and only a title, e.g. labelParameter("Input") gives name "" and
    // title "Input".
    return { { QStringLiteral("name"), QString(QLatin1String("")) },
             { QStringLiteral("title"), title } };
}

QVariantMap enumParameter(const QString& name, const QString& title, const QString& value,
                          const QStringList& choices)
{
    // Example: choices "Fast" and "Exact" give the enum text "Fast;Exact".
    return { { QStringLiteral("name"), name },
             { QStringLiteral("title"), title },
             { QStringLiteral("value"), value },
             { QStringLiteral("enum"), choices.join(QLatin1Char(';')) } };
}

QVariantMap portInfo(const QString& title, const QString& description)
{
    return { { QStringLiteral("name"), title }, { QStringLiteral("description"), description } };
}
