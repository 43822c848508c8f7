#pragma once
// Reading back the JUnit report of sdt_sequence in tests.

#include <QFile>
#include <QMap>
#include <QString>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

// testsuite name -> failures, from a JUnit report that must be well-formed.
inline QMap<QString, int> suiteFailures(const QString& path)
{
    QMap<QString, int> suites;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader x(&f);
    while (!x.atEnd())
        if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("testsuite"))
            suites[x.attributes().value("name").toString()] = x.attributes().value("failures").toInt();
    EXPECT_FALSE(x.hasError()) << x.errorString().toStdString();
    return suites;
}
