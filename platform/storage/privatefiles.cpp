#include "privatefiles.h"

#include <QFile>
#include <QLoggingCategory>

#include <filesystem>
#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcPrivateFiles, "vellicor.storage.modes", QtInfoMsg)

namespace vellicor::privatefiles {

namespace {

constexpr mode_t folderMode = S_IRWXU;
constexpr mode_t fileMode = S_IRUSR | S_IWUSR;

// Tightens one entry that lstat describes; a mode already private is not written again.
bool tightenEntry(const char* path, const struct stat& st) {
    mode_t wanted = 0;
    if (S_ISDIR(st.st_mode))
        wanted = folderMode;
    else if (S_ISREG(st.st_mode))
        wanted = fileMode;
    else
        return true; // links, sockets and the like keep their modes
    if ((st.st_mode & 07777) == wanted) return true;
    if (::chmod(path, wanted) == 0) return true;
    qCWarning(lcPrivateFiles) << "Could not make private:" << path;
    return false;
}

} // namespace

void restrictNewFiles() {
    ::umask(S_IRWXG | S_IRWXO);
}

bool makePrivate(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(encoded.constData(), &st) != 0) return false;
    return tightenEntry(encoded.constData(), st);
}

void secureFolder(const QString& folder) {
    restrictNewFiles();
    if (folder.isEmpty()) return;
    const std::filesystem::path root(QFile::encodeName(folder).toStdString());
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    tightenEntry(root.c_str(), st);
    std::error_code ec;
    // Does not follow symbolic links; an entry that cannot be listed is skipped.
    std::filesystem::recursive_directory_iterator it(
        root, std::filesystem::directory_options::skip_permission_denied, ec);
    for (const std::filesystem::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& p = it->path();
        if (it.depth() == 0 && p.filename() == "Models") {
            it.disable_recursion_pending();
            continue;
        }
        if (::lstat(p.c_str(), &st) == 0) tightenEntry(p.c_str(), st);
    }
}

} // namespace vellicor::privatefiles
