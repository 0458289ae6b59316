#pragma once

#include <QByteArrayView>
#include <QString>

namespace vellicor::models {

// What the start of a GGUF file says about it, read before anything is copied or kept.
struct GgufCheck {
    enum class Kind { Model, Projector };

    bool ok = false;
    QString error; // why the file is refused, a sentence for the user
    quint32 version = 0;
    QString architecture; // general.architecture when the header shows it early, else empty
    Kind kind = Kind::Model;
};

// The GGUF versions the engine reads.
inline constexpr quint32 minimumGgufVersion = 2;
inline constexpr quint32 maximumGgufVersion = 3;
// Bytes of the file's start that the check reads: enough for the magic, the version and the
// first metadata entries, where general.architecture lies in every writer's output we know.
inline constexpr qint64 ggufProbeBytes = 64 * 1024;

// Checks the first bytes of a file (at most ggufProbeBytes are looked at). fileName names the
// file in the error and, when the header does not say, tells a projector by its "mmproj" prefix.
[[nodiscard]] GgufCheck checkGgufHeader(QByteArrayView bytes, const QString& fileName);

// Opens the file at path and checks its header.
[[nodiscard]] GgufCheck checkGgufFile(const QString& path);

// True for a file name ending in .gguf in any case.
[[nodiscard]] bool hasGgufExtension(const QString& fileName);
// True for a name the engine takes as a projector file.
[[nodiscard]] bool isProjectorName(const QString& fileName);

} // namespace vellicor::models
