#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

/// What the fuzz targets share: a scratch directory for files the parsers read, and a way
/// to split one input into a few parts.

/// Creates the application object of type @p Application (QCoreApplication, or a GUI one
/// on the offscreen platform) for the process's lifetime. It is never destroyed: Qt's
/// offscreen platform leaks its screen objects at application exit, which is not ours to
/// report. Messages below fatal are dropped; the targets provoke a great many of them.
template <typename Application> void startApplication(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtFatalMsg) {
            fprintf(stderr, "%s\n", qPrintable(text));
            fflush(stderr);
        }
    });
    static Application* application = new Application(*argc, *argv);
    (void)application;
}

/// Delivers, when it goes, what one input left posted: a real application's event loop
/// would, and without it posted events and deferred deletes pile up from input to input.
struct PostedEventsDelivery
{
    PostedEventsDelivery() = default;
    PostedEventsDelivery(const PostedEventsDelivery&) = delete;
    PostedEventsDelivery& operator=(const PostedEventsDelivery&) = delete;
    ~PostedEventsDelivery()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

/// The directory of this process's scratch files; removed when the process exits.
inline QDir scratchDirectory()
{
    static const std::unique_ptr<QTemporaryDir> directory = [] {
        auto made = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/toolkit-fuzz-XXXXXX");
        if (!made->isValid())
            std::abort();
        return made;
    }();
    return QDir(directory->path());
}

/// Replaces @p path with exactly @p content; aborts when it cannot, since every later
/// check of that input would be meaningless.
inline void writeScratchFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(content) != content.size())
        std::abort();
}

inline QByteArray readScratchFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Reads an input front to back: a byte, a 16-bit length, a length-prefixed part, the rest.
class InputReader
{
public:
    InputReader(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    bool atEnd() const { return m_position >= m_size; }
    uint8_t byte() { return atEnd() ? 0 : m_data[m_position++]; }
    /// A little-endian 16-bit number.
    size_t length()
    {
        const size_t low = byte();
        return low | size_t(byte()) << 8;
    }
    /// The next @p count bytes, fewer at the end of the input.
    QByteArray bytes(size_t count)
    {
        const size_t available = atEnd() ? 0 : m_size - m_position;
        if (count > available)
            count = available;
        const QByteArray part(reinterpret_cast<const char*>(m_data + m_position), int(count));
        m_position += count;
        return part;
    }
    /// A part preceded by its 16-bit length.
    QByteArray part() { return bytes(length()); }
    QByteArray rest() { return bytes(m_size); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};
