// Qt SQL on Windows: an SQLite database through Qt's SQLite driver, and the driver in the zip.
#include "QtPrint.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A row written, the database closed and opened again, and the row read back as written:
// text beyond Latin-1, a 64-bit number and bytes that are no text.
TEST(WindowsSql, Windows_AnSqliteDatabaseKeepsARowItWasGiven)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("wyniki.db"));
    const QString text = QStringLiteral("zażółć gęślą jaźń");
    const qint64 number = Q_INT64_C(0x123456789A);
    const QByteArray bytes("\x00\xFF\x5A\x04", 4);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("write"));
        db.setDatabaseName(file);
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE runs (name TEXT, steps INTEGER, frame BLOB)")))
            << q.lastError().text().toStdString();
        ASSERT_TRUE(q.prepare(QStringLiteral("INSERT INTO runs VALUES (?, ?, ?)")));
        q.addBindValue(text);
        q.addBindValue(number);
        q.addBindValue(bytes);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("write"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("read"));
        db.setDatabaseName(file);
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT name, steps, frame FROM runs"))) << q.lastError().text().toStdString();
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), text);
        EXPECT_EQ(q.value(1).toLongLong(), number);
        EXPECT_EQ(q.value(2).toByteArray(), bytes);
        EXPECT_FALSE(q.next());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("read"));
}

// The driver the zip carries loads and is the SQLite driver (the tester finds it in its
// sqldrivers folder, where qt.conf points Qt's plugins).
TEST(WindowsSql, Windows_TheZipCarriesTheSqliteDriver)
{
    QPluginLoader driver(QStringLiteral("Z:" SDT_ZIP_STAGE "/sqldrivers/qsqlite.dll"));
    ASSERT_TRUE(driver.load()) << driver.errorString().toStdString();
    const QJsonObject meta = driver.metaData();
    EXPECT_EQ(meta.value(QStringLiteral("IID")).toString(), QStringLiteral("org.qt-project.Qt.QSqlDriverFactoryInterface"));
    EXPECT_TRUE(meta.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray().contains(
        QStringLiteral("QSQLITE")));
}

} // namespace
