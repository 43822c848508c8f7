/*
 * Turns the XML into nested plain structs in one forward pass. Depth is not tracked: a property,
 * case or outcome is attached to the suite or case appended last, so document order decides where
 * it lands. A file that cannot be opened or parsed fails the running test without stopping it, and
 * whatever was read by then is still returned.
 */
#pragma once
// Reading back the JUnit report of sdt_sequence in tests.

#include <QFile>
#include <QList>
#include <QMap>
#include <QString>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

struct JUnitCase {
    QMap<QString, QString> attrs;
    QString outcome; // empty (passed), "failure", "error" or "skipped"
    QMap<QString, QString> outcomeAttrs;
    QString outcomeText;
};

struct JUnitSuite {
    QMap<QString, QString> attrs;
    QMap<QString, QString> properties;
    QList<JUnitCase> cases;
    QString systemOut;
};

struct JUnitReport {
    QMap<QString, QString> attrs; // of testsuites
    QList<JUnitSuite> suites;
};

inline QMap<QString, QString> junitAttrs(const QXmlStreamReader& x)
{
    QMap<QString, QString> out;
    for (const QXmlStreamAttribute& a : x.attributes())
        out[a.name().toString()] = a.value().toString();
    return out;
}

// The whole report, which must be well-formed.
inline JUnitReport readJUnit(const QString& path)
{
    JUnitReport r;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader x(&f);
    while (!x.atEnd()) {
        if (x.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = x.name().toString();
        if (name == "testsuites") {
            r.attrs = junitAttrs(x);
        } else if (name == "testsuite") {
            r.suites.append(JUnitSuite{junitAttrs(x), {}, {}, {}});
        } else if (name == "property" && !r.suites.isEmpty()) {
            r.suites.last().properties[x.attributes().value("name").toString()] = x.attributes().value("value").toString();
        } else if (name == "testcase" && !r.suites.isEmpty()) {
            // The outcome stays empty unless a failure, error or skipped element follows before
            // the next testcase.
            r.suites.last().cases.append(JUnitCase{junitAttrs(x), {}, {}, {}});
        } else if ((name == "failure" || name == "error" || name == "skipped") && !r.suites.isEmpty() &&
                   !r.suites.last().cases.isEmpty()) {
            JUnitCase& c = r.suites.last().cases.last();
            c.outcome = name;
            // Attributes are taken first, because readElementText moves the reader on to the end
            // tag, where they are gone.
            c.outcomeAttrs = junitAttrs(x);
            c.outcomeText = x.readElementText();
        } else if (name == "system-out" && !r.suites.isEmpty()) {
            r.suites.last().systemOut = x.readElementText();
        }
    }
    // atEnd is also true after a parse error, so malformed XML ends the loop quietly and shows
    // only here.
    EXPECT_FALSE(x.hasError()) << x.errorString().toStdString();
    return r;
}

// The port part of each testsuite name ("sequence.COM5" -> "COM5") -> failures.
inline QMap<QString, int> suiteFailures(const QString& path)
{
    QMap<QString, int> suites;
    // A name without a dot is used whole, a later suite with the same key replaces the earlier
    // count, and a missing or non-numeric count reads as 0.
    for (const JUnitSuite& s : readJUnit(path).suites)
        suites[s.attrs.value("name").section('.', -1)] = s.attrs.value("failures").toInt();
    return suites;
}
