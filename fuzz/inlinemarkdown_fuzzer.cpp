// libFuzzer target for the Markdown of message text, which the model writes. Whatever the text,
// the rich text made of it must hold only our own tags, properly nested, and links only to
// addresses that may be opened: nothing the model writes may become markup of its own.
#include "ui/inlinemarkdown.h"
#include "ui/linkopener.h"

#include <QUrl>

#include <cstdlib>
#include <vector>

namespace {

// These strings are compared character for character with the output of toHtml(), so a change to
// the markup there has to be repeated here or every run aborts.
const QString kOpen = QStringLiteral("<span style=\"white-space: pre-wrap\">");
const QString kClose = QStringLiteral("</span>");
const QString kCode =
    QStringLiteral("<code style=\"font-family: monospace; background-color: rgba(128, 128, 140, 0.16)\">");

// Undoes the escaping of an attribute value, so that the address is judged as a reader of the rich
// text would see it. &amp; must come last: "&amp;lt;" then yields "&lt;", whereas replacing it
// first would go on to produce "<".
QString unescapedAttribute(QStringView s) {
    QString out = s.toString();
    out.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    out.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return out;
}

// Walks the text between the outer span tags and keeps the names of the open tags on a stack. Each
// recognised tag is skipped as a unit, so a bracket met anywhere else was not escaped, and the
// check aborts.
void check(const QString& html) {
    if (!html.startsWith(kOpen) || !html.endsWith(kClose)) std::abort();
    const QStringView body = QStringView(html).sliced(kOpen.size(), html.size() - kOpen.size() - kClose.size());
    std::vector<QString> open;
    for (qsizetype i = 0; i < body.size();) {
        if (body[i] == u'>') std::abort();
        if (body[i] != u'<') {
            ++i;
            continue;
        }
        const QStringView rest = body.sliced(i);
        bool matched = false;
        for (const char* tag : {"i", "b", "s"}) {
            const QString start = QStringLiteral("<%1>").arg(QLatin1String(tag));
            const QString end = QStringLiteral("</%1>").arg(QLatin1String(tag));
            if (rest.startsWith(start)) {
                open.push_back(QLatin1String(tag));
                i += start.size();
                matched = true;
            } else if (rest.startsWith(end)) {
                if (open.empty() || open.back() != QLatin1String(tag)) std::abort();
                open.pop_back();
                i += end.size();
                matched = true;
            }
            if (matched) break;
        }
        if (matched) continue;
        if (rest.startsWith(kCode)) {
            // A code span holds text only.
            const qsizetype end = rest.indexOf(QStringLiteral("</code>"));
            if (end < 0 || rest.sliced(kCode.size(), end - kCode.size()).contains(u'<')) std::abort();
            // end counts from the start of the span, so this skips the opening tag, the content
            // and the 7 characters of "</code>". Code never goes on the stack.
            i += end + 7;
        } else if (rest.startsWith(QStringLiteral("<br/>"))) {
            i += 5;
        } else if (rest.startsWith(QStringLiteral("<a href=\""))) {
            const qsizetype end = rest.indexOf(QStringLiteral("\">"));
            if (end < 0) std::abort();
            // The opening <a href=" is 9 characters long, so the address runs from there to the ">
            // found above.
            const QStringView href = rest.sliced(9, end - 9);
            if (href.contains(u'<') || href.contains(u'>') || href.contains(u'"')) std::abort();
            if (!vellicor::LinkOpener::isSafe(QUrl(unescapedAttribute(href), QUrl::StrictMode))) std::abort();
            // Searches the whole stack, not just its top, so a link inside bold text inside
            // another link is caught as well.
            for (const QString& t : open)
                if (t == u"a") std::abort(); // no link inside a link
            open.push_back(QStringLiteral("a"));
            // Skips the opening tag only; the link's text goes through the main loop and may hold
            // other tags, which must close before the link does.
            i += end + 2;
        } else if (rest.startsWith(QStringLiteral("</a>"))) {
            if (open.empty() || open.back() != u"a") std::abort();
            open.pop_back();
            i += 4;
        } else {
            std::abort();
        }
    }
    // A tag still open here was never closed within the outer span.
    if (!open.empty()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    check(vellicor::InlineMarkdown::toHtml(text));
    return 0;
}
