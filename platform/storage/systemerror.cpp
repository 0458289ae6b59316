#include "systemerror.h"

#include <cstring>

namespace vellicor::filestore {

QString systemErrorText(int errnum) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be the buffer.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

} // namespace vellicor::filestore
