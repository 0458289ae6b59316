#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// Small PDFs made at test time with Ghostscript from PostScript.
namespace pdffixtures {

// A PostScript program with one page per text, each text shown on one line.
inline QByteArray textPages(const QStringList& pages) {
    QByteArray ps = "%!PS\n/Helvetica findfont 12 scalefont setfont\n";
    for (const QString& page : pages)
        ps += "72 720 moveto (" + page.toLatin1() + ") show showpage\n";
    return ps;
}

// A page with nothing but an 8x8 grey image, as a scan would be.
inline QByteArray imageOnlyPage() {
    return "%!PS\n72 72 translate 200 200 scale\n8 8 8 [8 0 0 -8 0 8] {<" + QByteArray(64, '\x7f').toHex() +
           ">} image showpage\n";
}

// Writes the PDF of a PostScript program to path; userPassword encrypts it. True on success.
inline bool writePdf(const QString& path, const QByteArray& postscript, const QString& userPassword = {}) {
    QStringList args{QStringLiteral("-q"),
                     QStringLiteral("-dNOPAUSE"),
                     QStringLiteral("-dBATCH"),
                     QStringLiteral("-dSAFER"),
                     QStringLiteral("-sDEVICE=pdfwrite"),
                     QStringLiteral("-sOutputFile=") + path};
    if (!userPassword.isEmpty())
        args << QStringLiteral("-sOwnerPassword=owner-") + userPassword
             << QStringLiteral("-sUserPassword=") + userPassword;
    args << QStringLiteral("-");
    QProcess gs;
    gs.start(QStringLiteral("gs"), args);
    if (!gs.waitForStarted()) return false;
    gs.write(postscript);
    gs.closeWriteChannel();
    return gs.waitForFinished(60'000) && gs.exitStatus() == QProcess::NormalExit && gs.exitCode() == 0;
}

} // namespace pdffixtures
