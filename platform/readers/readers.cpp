/*
 * Finds the readers module, loads it with dlopen and hands out its function table. The first call
 * to functions tries the candidate files in order until one yields a table; the outcome, table or
 * reasons for failure, is kept for the rest of the run, so a failed load is not tried again.
 */
#include "platform/readers/readers.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include <mutex>

namespace vellicor::readers {

namespace {

// Where the module is looked for: beside an installed program, then where the build put it.
QStringList candidates() {
    QStringList out;
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!program.isEmpty())
        out.append(QFileInfo(program).absolutePath() +
                   QStringLiteral("/../" VELLICOR_READERS_INSTALL_DIR "/" VELLICOR_READERS_FILE_NAME));
    out.append(QStringLiteral(VELLICOR_READERS_BUILD_FILE));
    return out;
}

struct Loaded {
    const Functions* functions = nullptr;
    QString error;
};

Loaded load() {
    Loaded out;
    QStringList reasons;
    for (const QString& path : candidates()) {
        // A file that does not exist adds no reason, so with both absent the error says "not
        // installed".
        if (!QFileInfo::exists(path)) continue;
        // RTLD_NOW makes a missing symbol fail here, with a message, rather than at a later call.
        void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            reasons.append(QString::fromLocal8Bit(::dlerror()));
            continue;
        }
        // Kept loaded for the rest of the run.
        auto* entry = reinterpret_cast<const Functions* (*)()>(::dlsym(handle, "vellicor_readers_functions"));
        if (entry && (out.functions = entry())) return out;
        reasons.append(path + QStringLiteral(" has no readers"));
        ::dlclose(handle);
    }
    out.error = reasons.isEmpty()
                    ? QStringLiteral("the module " VELLICOR_READERS_FILE_NAME " is not installed")
                    : reasons.join(QStringLiteral("; "));
    return out;
}

} // namespace

const Functions* functions(QString* error) {
    static const Loaded loaded = load();
    if (!loaded.functions && error) *error = loaded.error;
    return loaded.functions;
}

} // namespace vellicor::readers
