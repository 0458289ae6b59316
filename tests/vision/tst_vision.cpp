/*
 * Tests the two tools that read an attached image, one for text and one for barcodes, from the
 * outside: each test puts an image file in a temporary data folder, gives its path to a tool and
 * compares the answer. The images are drawn or assembled here, so the expected text is known
 * exactly. Files that can't be read are covered too, and there the tools must answer with a
 * sentence and not fail. The last test also calls the image loader directly, to check how far it
 * scales a very large picture down.
 */
#include "barcodeimage.h"
#include "hugepng.h"
#include "testsupport.h"

#include "vision/readbarcodestool.h"
#include "vision/recognizetexttool.h"
#include "vision/visionimage.h"

#include <QBuffer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtEndian>

#include <boost/json.hpp>

using namespace vellicor;
using namespace vellicor::vision;

namespace {

QImage page(int w = 900, int h = 500) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    return img;
}

// The y given to drawText is the baseline: the first line sits at 80, the next at 150, then 220.
// Six lines end at 430 and fit the default page of 500. The pixel size keeps the letters equally
// large whatever the screen's resolution.
void drawText(QImage& img, const QStringList& lines) {
    QPainter p(&img);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(36);
    p.setFont(font);
    p.setPen(Qt::black);
    int y = 80;
    for (const QString& l : lines) {
        p.drawText(40, y, l);
        y += 70;
    }
}

} // namespace

class TestVision : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so files from one row are
    // gone in the next.
    void init() { m_data = std::make_unique<TempDataFolder>(); }

    void contract() {
        // No file is needed at this path: name, description and parameters must be answered
        // without reading the image.
        const RecognizeTextTool ocr(QStringLiteral("/nowhere.png"));
        const ReadBarcodesTool codes(QStringLiteral("/nowhere.png"));
        QCOMPARE(ocr.name(), QStringLiteral("recognizeText"));
        QCOMPARE(ocr.description(), QStringLiteral("Read the text in the attached image."));
        QCOMPARE(codes.name(), QStringLiteral("readBarcodes"));
        QCOMPARE(codes.description(),
                 QStringLiteral("Read the barcodes and QR codes in the attached image."));
        // Compared as serialized text, so the order of the keys counts as well as their values.
        const std::string noArguments =
            R"({"type":"object","properties":{},"required":[],"additionalProperties":false})";
        QCOMPARE(boost::json::serialize(ocr.parameters().toJsonSchema()), noArguments);
        QCOMPARE(boost::json::serialize(codes.parameters().toJsonSchema()), noArguments);
    }

    // English always, first; every other installed language after it; no detection-only data.
    void ocrLanguages() {
        // English is asked for even when the list of installed languages is empty.
        QCOMPARE(RecognizeTextTool::languageSetting({}), QStringLiteral("eng"));
        // "eng" moves to the front without appearing twice, and "osd" is dropped.
        QCOMPARE(RecognizeTextTool::languageSetting({"deu", "eng", "osd"}), QStringLiteral("eng+deu"));
        QCOMPARE(RecognizeTextTool::languageSetting({"chi_sim", "equ", "fra", "eng"}),
                 QStringLiteral("eng+chi_sim+fra"));
    }

    void recognizesText() {
        QImage img = page();
        drawText(img, {QStringLiteral("Invoice 4711"), QStringLiteral("Total due: 12.50 EUR")});
        const QString path = save(img, QStringLiteral("text.png"));
        const QString out = RecognizeTextTool(path).call({});
        QCOMPARE(out, QStringLiteral("Invoice 4711\nTotal due: 12.50 EUR"));
    }

    void readsCodes() {
        QImage img = page(1000, 500);
        {
            QPainter p(&img);
            // The QR code covers x 40 to 340 and the EAN code starts at 480, so white space is
            // left between them. The "ü" checks that text beyond ASCII comes through intact.
            p.drawImage(
                40, 40,
                testing::barcodeImage(ZXing::BarcodeFormat::QRCode, "https://example.org/a?b=ü", 300, 300));
            p.drawImage(480, 100,
                        testing::barcodeImage(ZXing::BarcodeFormat::EAN13, "4006381333931", 400, 160));
        }
        const QString path = save(img, QStringLiteral("codes.png"));
        QStringList lines = ReadBarcodesTool(path).call({}).split(QLatin1Char('\n'));
        // The tool may report the codes in either order. Sorting puts "EAN-13" before "QRCode" and
        // makes the comparison independent of it.
        lines.sort();
        QCOMPARE(lines, (QStringList{QStringLiteral("EAN-13: 4006381333931"),
                                     QStringLiteral("QRCode: https://example.org/a?b=ü")}));
    }

    // Nothing found, or no image to read: a sentence the model can pass on.
    void nothingToRead_data() {
        // A row names a file and the answer expected from each tool. The answers differ only for
        // the blank page; when the image can't be read, both tools must give the same sentence.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("codes");
        QTest::newRow("blank") << QStringLiteral("blank.png")
                               << QStringLiteral("No text was found in the attached image.")
                               << QStringLiteral("No barcodes or QR codes were found in the attached image.");
        const QString damaged = QStringLiteral(
            "The attached image could not be read: the file is damaged or not a complete image.");
        QTest::newRow("damaged") << QStringLiteral("broken.png") << damaged << damaged;
        const QString missing = QStringLiteral("The attached image could not be read: the file is missing.");
        QTest::newRow("missing") << QStringLiteral("missing.png") << missing << missing;
        const QString unknown = QStringLiteral(
            "The attached image could not be read: its format is not one this computer can decode.");
        QTest::newRow("not an image") << QStringLiteral("notes.txt") << unknown << unknown;
        // A header promising 60,000 by 50,000 pixels: 12 GB decoded.
        const QString huge =
            QStringLiteral("The attached image is too large to read (60000 × 50000 pixels).");
        QTest::newRow("too large") << QStringLiteral("huge.png") << huge << huge;
    }
    void nothingToRead() {
        QFETCH(QString, file);
        QFETCH(QString, text);
        QFETCH(QString, codes);
        // Every row writes all the files, then picks its own by name. "missing.png" is the one
        // that is never written.
        save(page(), QStringLiteral("blank.png"));
        // The PNG signature is whole but no valid chunk follows, so the file is recognizable as a
        // PNG and still can't be decoded. The text file below has no image signature, which is
        // what separates "damaged" from "unknown format".
        m_data->write(QStringLiteral("Images/broken.png"), "\x89PNG\r\n\x1a\n truncated");
        m_data->write(QStringLiteral("Images/notes.txt"), "just some words");
        QImage tiny(1, 1, QImage::Format_RGB32);
        tiny.fill(Qt::white);
        // The oversized file starts as a real PNG of one pixel, and only its header is changed.
        // This gives a huge claimed size without allocating the pixels.
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        tiny.save(&buffer, "PNG");
        // Width and height are the first fields of the header chunk.
        const quint32 size[2] = {qToBigEndian(quint32(60000)), qToBigEndian(quint32(50000))};
        // Offset 16 is the signature (8 bytes) plus the chunk's length and type (4 each). Width
        // and height follow as two big-endian numbers of 4 bytes.
        png.replace(16, 8, reinterpret_cast<const char*>(size), 8);
        // A PNG checksum covers the chunk's type and data but not its length: 4 + 13 = 17 bytes
        // from offset 12, so it is stored at 12 + 17 = 29. With the old checksum the file could be
        // turned down as damaged before its size is looked at.
        const quint32 crc =
            qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(png.constData() + 12), 17)));
        png.replace(29, 4, reinterpret_cast<const char*>(&crc), 4);
        m_data->write(QStringLiteral("Images/huge.png"), png);
        const QString path = m_data->file(QStringLiteral("Images/") + file);
        QCOMPARE(RecognizeTextTool(path).call({}), text);
        QCOMPARE(ReadBarcodesTool(path).call({}), codes);
    }

    // A photo of 40 megapixels (more than Qt decodes by default) is read scaled down, not refused.
    void readsAHugeImage() {
        QImage words(3000, 400, QImage::Format_RGB32);
        words.fill(Qt::white);
        drawText(words, {QStringLiteral("KUMQUAT")});
        const QString path = m_data->file(QStringLiteral("Images/huge.png"));
        // The image is not written through save() here, so its folder has to be made first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QVERIFY(hugepng::write(path, 8000, 5000, words));
        const ImageFile file = loadGrayImage(path);
        QVERIFY2(!file.image.isNull(), qPrintable(file.failure));
        // The two bounds together ask for a result between 90 and 100 percent of the limit: small
        // enough to read, but not shrunk further than needed, which would cost legibility.
        QVERIFY(qint64(file.image.width()) * file.image.height() <= maxReadPixels);
        QVERIFY(qint64(file.image.width()) * file.image.height() > maxReadPixels * 9 / 10);
        // 8000 by 5000 is a ratio of 8 to 5, and scaling must keep it: a width of 4000 would need
        // a height of 2500.
        QCOMPARE(file.image.width() * 5 / 8, file.image.height());
        const QString text = RecognizeTextTool(path).call({});
        QVERIFY2(text.contains(QStringLiteral("KUMQUAT")), qPrintable(text));
    }

private:
    // Gives the full path for a tool to open. The folder is made first because QImage::save does
    // not create it; the suffix of the name chooses the format.
    QString save(const QImage& img, const QString& name) {
        const QString path = m_data->file(QStringLiteral("Images/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        img.save(path);
        return path;
    }

    std::unique_ptr<TempDataFolder> m_data;
};

// Drawing text with QPainter needs the font system, and so a QGuiApplication and not just a
// QCoreApplication.
VELLICOR_TEST_MAIN(QGuiApplication, TestVision)

#include "tst_vision.moc"
