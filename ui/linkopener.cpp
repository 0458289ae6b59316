/*
 * Passes a link to the desktop only once isSafe has accepted its scheme and found a host or mail
 * path.
 */
#include "ui/linkopener.h"

#include <QDesktopServices>

namespace vellicor {

bool LinkOpener::isSafe(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !url.host().isEmpty();
    if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
    return false;
}

bool LinkOpener::open(const QString& link) {
    // Strict parsing leaves a malformed link invalid, which isSafe then refuses.
    const QUrl url(link, QUrl::StrictMode);
    if (!isSafe(url)) return false;
    return QDesktopServices::openUrl(url);
}

} // namespace vellicor
