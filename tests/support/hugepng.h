/*
 * Writes a PNG by hand, feeding one reused row buffer through zlib and putting out the compressed
 * data as a series of IDAT chunks. Memory use therefore grows with the width and not the height,
 * apart from the inset.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <zlib.h>

// A PNG far larger in pixels than in bytes (a 100-megapixel photo, say), written row by row so
// that the test never holds the whole image: white, with inset drawn at the top left.
namespace hugepng {

// The checksum covers the type and the data but not the length, which is why those two are joined
// first. type must have four characters.
inline void chunk(QFile& file, const char* type, const QByteArray& data) {
    const auto be32 = [](quint32 v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    file.write(be32(quint32(data.size())));
    QByteArray typed = QByteArray(type, 4) + data;
    file.write(typed);
    file.write(
        be32(quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size())))));
}

inline bool write(const QString& path, int width, int height, const QImage& inset = {}) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write("\x89PNG\r\n\x1a\n", 8);
    QByteArray header(13, '\0');
    // Big-endian, as PNG wants: a width of 10000 becomes 00 00 27 10. The last three header bytes
    // stay zero, for the standard compression and filtering and no interlacing.
    for (int i = 0; i < 4; ++i) {
        header[i] = char(width >> (24 - 8 * i));
        header[4 + i] = char(height >> (24 - 8 * i));
    }
    header[8] = 8; // bits per channel
    header[9] = 2; // RGB
    chunk(file, "IHDR", header);

    const QImage small = inset.convertToFormat(QImage::Format_RGB888);
    z_stream z{};
    deflateInit(&z, 1);
    QByteArray row(1 + 3 * width, char(0xff));
    row[0] = 0; // no filter
    QByteArray out(1 << 16, '\0');
    // The extra pass at y == height has no row; it gives deflate no input and has it finish the
    // stream.
    for (int y = 0; y <= height; ++y) {
        const bool last = y == height;
        if (!last) {
            if (y < small.height()) {
                std::memcpy(row.data() + 1, small.constScanLine(y),
                            size_t(3 * std::min(width, small.width())));
            } else if (y == small.height()) {
                // The inset's last row is still in the buffer, so it is painted white once. With
                // no inset this happens at row 0 and changes nothing.
                std::memset(row.data() + 1, 0xff, size_t(3 * width));
            }
        }
        z.next_in = reinterpret_cast<Bytef*>(last ? nullptr : row.data());
        z.avail_in = last ? 0 : uInt(row.size());
        // A full output buffer may mean more is waiting. The loop runs until room is left over, so
        // the row is fully consumed before it is overwritten.
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            const qsizetype produced = out.size() - qsizetype(z.avail_out);
            if (produced > 0) chunk(file, "IDAT", out.left(produced));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk(file, "IEND", {});
    return file.error() == QFile::NoError;
}

} // namespace hugepng
