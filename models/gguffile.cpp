/*
 * Decides from the first bytes of a file whether it is a GGUF file of a readable version, and
 * whether it holds a model or a projector. A bounds-checked reader moves forward through magic,
 * version, counts and metadata entries, so the reads must follow the order of the file. A wrong
 * magic or version refuses the file; metadata that is cut off or cannot be skipped merely leaves
 * the architecture empty, and the file name then decides the kind.
 */
#include "models/gguffile.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <optional>

namespace vellicor::models {

namespace {

// A little-endian reader over a byte range that reports running off the end instead of reading
// past it.
class Reader {
public:
    explicit Reader(QByteArrayView bytes)
        : m_bytes(bytes) {}

    template <typename T> std::optional<T> read() {
        // The position never passes the end, so the remaining size is not negative. A failed read
        // leaves the position where it was.
        if (m_bytes.size() - m_pos < qsizetype(sizeof(T))) return std::nullopt;
        const T v = qFromLittleEndian<T>(m_bytes.data() + m_pos);
        m_pos += sizeof(T);
        return v;
    }
    std::optional<QByteArrayView> bytes(quint64 n) {
        // The comparison is made unsigned, before n is narrowed, so a huge length from the file
        // fails here instead of turning negative in the casts below.
        if (quint64(m_bytes.size() - m_pos) < n) return std::nullopt;
        const QByteArrayView out = m_bytes.sliced(m_pos, qsizetype(n));
        m_pos += qsizetype(n);
        return out;
    }
    bool skip(quint64 n) { return bytes(n).has_value(); }

private:
    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
};

// These are the type numbers stored in the file, counted up from 0: String is 8, Array 9 and F64
// 12. Inserting or reordering an entry would shift the ones after it.
enum ValueType : quint32 {
    U8 = 0,
    I8,
    U16,
    I16,
    U32,
    I32,
    F32,
    Bool,
    String,
    Array,
    U64,
    I64,
    F64,
};

// Gives -1 for String, Array and unknown numbers, which is why callers test for a size above 0.
int scalarSize(quint32 type) {
    switch (type) {
    case U8:
    case I8:
    case Bool:
        return 1;
    case U16:
    case I16:
        return 2;
    case U32:
    case I32:
    case F32:
        return 4;
    case U64:
    case I64:
    case F64:
        return 8;
    default:
        return -1;
    }
}

bool skipValue(Reader& r, quint32 type) {
    if (const int size = scalarSize(type); size > 0) return r.skip(quint64(size));
    if (type == String) {
        const auto length = r.read<quint64>();
        return length && r.skip(*length);
    }
    if (type == Array) {
        const auto elementType = r.read<quint32>();
        const auto count = r.read<quint64>();
        // Refusing arrays of arrays keeps the recursion below to one level, whatever the file
        // says.
        if (!elementType || !count || *elementType == Array) return false;
        // The limit on count keeps the product from overflowing: 2^40 elements of 8 bytes make
        // 2^43.
        if (const int size = scalarSize(*elementType); size > 0)
            return *count <= quint64(1) << 40 && r.skip(*count * quint64(size));
        // A huge count cannot keep this running, since each string takes at least the 8 bytes of
        // its length and the first failed read ends the loop.
        for (quint64 i = 0; i < *count; ++i)
            if (!skipValue(r, *elementType)) return false;
        return true;
    }
    return false;
}

// general.architecture from the metadata entries within the bytes at hand, or empty.
QString findArchitecture(Reader& r, quint64 entries) {
    for (quint64 i = 0; i < entries; ++i) {
        const auto keyLength = r.read<quint64>();
        if (!keyLength) return {};
        const auto key = r.bytes(*keyLength);
        const auto type = r.read<quint32>();
        if (!key || !type) return {};
        if (*key == "general.architecture" && *type == String) {
            const auto length = r.read<quint64>();
            if (!length || *length > 256) return {};
            const auto value = r.bytes(*length);
            return value ? QString::fromUtf8(*value) : QString();
        }
        // An entry has to be skipped exactly to find the next key, so a value of unknown type ends
        // the search.
        if (!skipValue(r, *type)) return {};
    }
    return {};
}

GgufCheck refuse(QString error) {
    GgufCheck c;
    c.error = std::move(error);
    return c;
}

} // namespace

bool hasGgufExtension(const QString& fileName) {
    // The size test refuses a bare ".gguf", which has 5 characters; "a.gguf" passes.
    return fileName.endsWith(QLatin1String(".gguf"), Qt::CaseInsensitive) && fileName.size() > 5;
}

bool isProjectorName(const QString& fileName) {
    return fileName.startsWith(QLatin1String("mmproj"), Qt::CaseInsensitive);
}

GgufCheck checkGgufHeader(QByteArrayView bytes, const QString& fileName) {
    Reader r(bytes.first(std::min<qsizetype>(bytes.size(), ggufProbeBytes)));
    const auto magic = r.bytes(4);
    if (!magic || *magic != "GGUF")
        return refuse(QStringLiteral("“%1” is not a GGUF model file. The engine reads only GGUF files "
                                     "(for example a model’s Q4_K_M .gguf download).")
                          .arg(fileName));
    const auto version = r.read<quint32>();
    if (!version) return refuse(QStringLiteral("“%1” ends inside its GGUF header.").arg(fileName));
    if (*version < minimumGgufVersion || *version > maximumGgufVersion)
        return refuse(QStringLiteral("“%1” is a GGUF file of version %2, which the engine does not read "
                                     "(it reads versions %3 to %4).")
                          .arg(fileName)
                          .arg(*version)
                          .arg(minimumGgufVersion)
                          .arg(maximumGgufVersion));
    // Nothing below refuses the file, so a header that ends right after its version is still ok.
    GgufCheck c;
    c.ok = true;
    c.version = *version;
    const auto tensors = r.read<quint64>();
    const auto entries = r.read<quint64>();
    if (tensors && entries) c.architecture = findArchitecture(r, *entries);
    // Projector files carry the vision encoder's architecture; without it, the name decides as
    // it does for the engine.
    const bool projector =
        c.architecture.isEmpty() ? isProjectorName(fileName) : c.architecture == QLatin1String("clip");
    // A known architecture outweighs the name: a file named mmproj-x.gguf whose header says
    // "llama" counts as a model.
    c.kind = projector ? GgufCheck::Kind::Projector : GgufCheck::Kind::Model;
    return c;
}

GgufCheck checkGgufFile(const QString& path) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (!info.exists()) return refuse(QStringLiteral("“%1” no longer exists.").arg(name));
    if (!info.isFile()) return refuse(QStringLiteral("“%1” is not a file.").arg(name));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("Could not read “%1”: %2").arg(name, file.errorString()));
    // An empty file gives no magic and is refused as not being GGUF.
    return checkGgufHeader(file.read(ggufProbeBytes), name);
}

} // namespace vellicor::models
