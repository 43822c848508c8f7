#pragma once
// Where a report a program writes goes (a JUnit file, a log, an HTML page).
#include <QIODevice>
#include <QString>

#include <memory>

class QFile;
class QSaveFile;

namespace cli {

// Over a regular file, or where there is none yet, the report is written beside its place and
// renamed over it when whole, so a reader never sees half of it. Anything else (a pipe, a
// device) is written directly: a rename would put a plain file in that node's place. A folder
// is refused. The errors are Polish.
class TReportFile {
public:
    explicit TReportFile(const QString& path);
    ~TReportFile();
    TReportFile(const TReportFile&) = delete;
    TReportFile& operator=(const TReportFile&) = delete;

    bool Open(QString& error);
    QIODevice& Device();
    // The report is complete: false with `error` when it could not be written whole.
    bool Commit(QString& error);

private:
    QString FPath;
    std::unique_ptr<QSaveFile> FSave;
    std::unique_ptr<QFile> FDirect;
};

} // namespace cli
