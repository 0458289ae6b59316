/*
 * Gives tests a private data folder and a main function that runs several test objects in one
 * process. TempDataFolder redirects XDG_DATA_HOME in its constructor, so it has to exist before
 * code that looks the variable up. The objects run one after another under the same application
 * object and environment, and their results are merged into one exit status.
 */
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// A fresh data folder for one test: XDG_DATA_HOME points into a temporary folder, so nothing
// touches the user's files.
class TempDataFolder {
public:
    TempDataFolder() { qputenv("XDG_DATA_HOME", m_dir.path().toUtf8()); }
    [[nodiscard]] QString path() const { return m_dir.path(); }
    [[nodiscard]] QString appFolder() const { return m_dir.path() + QStringLiteral("/Vellicor"); }
    [[nodiscard]] QString file(const QString& relative) const {
        return appFolder() + QLatin1Char('/') + relative;
    }

    void write(const QString& relative, const QByteArray& bytes) const {
        const QString p = file(relative);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        // On failure QVERIFY returns from write() alone: the test is marked failed, but its
        // function goes on.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    [[nodiscard]] QByteArray read(const QString& relative) const {
        QFile f(file(relative));
        // A file that cannot be opened reads as empty, so a missing file and an empty one look
        // alike here.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    [[nodiscard]] QStringList entries(const QString& relative = {}) const {
        return QDir(relative.isEmpty() ? appFolder() : file(relative)).entryList(QDir::Files, QDir::Name);
    }

private:
    QTemporaryDir m_dir;
};

template <typename Test> int runTest(int argc, char** argv) {
    Test t;
    return QTest::qExec(&t, argc, argv);
}

// Runs several test objects in one program; the exit status is non-zero if any failed.
template <typename... Tests> int runTests(int argc, char** argv) {
    // OR-ing keeps an earlier failure while the later objects still run: results 0, 2 and 0 give
    // 2.
    int status = 0;
    ((status |= runTest<Tests>(argc, argv)), ...);
    return status;
}

#define VELLICOR_TEST_MAIN(AppType, ...)                                                                     \
    int main(int argc, char** argv) {                                                                        \
        AppType app(argc, argv);                                                                             \
        return runTests<__VA_ARGS__>(argc, argv);                                                            \
    }
