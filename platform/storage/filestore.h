#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Whole-file storage with the guarantees the data files need: a write replaces the file in one
// step and is on disk before it does, and a file that could not be read is moved aside rather
// than overwritten. Every file written here is readable and writable by its owner only.
namespace vellicor::filestore {

// Creates the folder and its missing parents. Returns a description of the failure, if any.
[[nodiscard]] std::optional<QString> createFolder(const QString& path);

// Writes bytes to a temporary file beside path, flushes it to disk, renames it over path and
// flushes the folder. Returns a description of the failure, if any; the old file is then intact.
[[nodiscard]] std::optional<QString> writeAtomically(const QString& path, QByteArrayView bytes);

// Renames path to "<base>.unreadable-YYYYMMDDTHHMMSS.<ext>" in the same folder (with a counter if
// that name is taken). Returns a description of the failure, if any.
[[nodiscard]] std::optional<QString> setAside(const QString& path);

// Copies the file at from to a new file at to, which is complete and on disk before it appears.
// Returns a description of the failure, if any; nothing is left at to then.
[[nodiscard]] std::optional<QString> copyFile(const QString& from, const QString& to);

} // namespace vellicor::filestore
