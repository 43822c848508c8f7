#pragma once
// Where a report a program writes goes (a JUnit file, a log, an HTML page).
#include <QIODevice>
#include <QString>

#include <memory>

class QFile;
class QSaveFile;
class QTemporaryFile;

namespace cli {

// Over a regular file, or where there is none yet, the report is written beside its place and
// renamed over it when whole, so a reader never sees half of it. Anything else (a pipe, a
// device) is written directly: a rename would put a plain file in that node's place. A folder
// is refused. A new file (NewFile) never takes the place of one that is there, even one that
// appears while the report is written. The errors are Polish.
class TReportFile {
public:
    enum class TMode { Replace, NewFile };
    explicit TReportFile(const QString& path, TMode mode = TMode::Replace);
    ~TReportFile();
    TReportFile(const TReportFile&) = delete;
    TReportFile& operator=(const TReportFile&) = delete;

    bool Open(QString& error);
    const QString& Path() const { return FPath; }
    QIODevice& Device();
    // The report is complete: false with `error` when it could not be written whole.
    bool Commit(QString& error);

private:
    QString FPath;
    TMode FMode;
    std::unique_ptr<QSaveFile> FSave;
    std::unique_ptr<QFile> FDirect;
    std::unique_ptr<QTemporaryFile> FNew;
};

} // namespace cli
