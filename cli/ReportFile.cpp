/*
 * Opens a report for writing in one of three ways and finishes it in Commit. Open picks the way
 * from the mode and from what is at the path, and fills just one of FNew, FSave and FDirect;
 * Device and Commit go by which one is set. The order is Open, writing through Device, then
 * Commit; without Commit, a temporary or save file is discarded.
 */
#include "ReportFile.h"

#include "SystemError.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

namespace cli {

TReportFile::TReportFile(const QString& path, TMode mode)
    : FPath(path)
    , FMode(mode)
{
}

// Defined here because the header only declares the file classes, and unique_ptr needs them
// complete to delete them.
TReportFile::~TReportFile() = default;

bool TReportFile::Open(QString& error)
{
    const QFileInfo info(FPath);
    if (info.isDir()) {
        error = QStringLiteral("to jest katalog");
        return false;
    }
    if (FMode == TMode::NewFile) {
        // exists() follows links and is false for a dangling one, so the link itself is checked
        // too.
        if (info.exists() || info.isSymLink()) {
            error = QStringLiteral("plik już istnieje");
            return false;
        }
        // Beside its place, so the rename at the end stays on one file system.
        FNew = std::make_unique<QTemporaryFile>(FPath + QStringLiteral(".XXXXXX"));
        if (FNew->open())
            return true;
        error = PolishSystemError(FNew->errorString());
        FNew.reset();
        return false;
    }
    if (!info.exists() || info.isFile()) {
        FSave = std::make_unique<QSaveFile>(FPath);
        if (FSave->open(QIODevice::WriteOnly))
            return true;
        error = PolishSystemError(FSave->errorString());
        FSave.reset();
        return false;
    }
    FDirect = std::make_unique<QFile>(FPath);
    if (FDirect->open(QIODevice::WriteOnly))
        return true;
    error = PolishSystemError(FDirect->errorString());
    FDirect.reset();
    return false;
}

QIODevice& TReportFile::Device()
{
    // Needs a successful Open: with none of the three set, the last line would dereference a null
    // pointer.
    if (FNew)
        return *FNew;
    if (FSave)
        return *FSave;
    return *FDirect;
}

bool TReportFile::Commit(QString& error)
{
    if (FNew) {
        // Buffered data is written out before the rename, so a full disk is noticed while the
        // final name is still unused.
        if (!FNew->flush() || FNew->error() != QFileDevice::NoError) {
            error = PolishSystemError(FNew->errorString());
            return false;
        }
        // The rename never replaces: a file that took the name meanwhile stays as it is, and
        // this one goes with the temporary file.
        if (QFileInfo::exists(FPath) || QFileInfo(FPath).isSymLink() || !FNew->rename(FPath)) {
            error = QFileInfo::exists(FPath) ? QStringLiteral("plik już istnieje") : PolishSystemError(FNew->errorString());
            return false;
        }
        // Otherwise the reset below would delete the finished report, since the temporary file
        // object follows the rename.
        FNew->setAutoRemove(false);
        FNew.reset();
        return true;
    }
    if (FSave) {
        if (FSave->commit())
            return true;
        error = PolishSystemError(FSave->errorString());
        return false;
    }
    if (!FDirect) {
        error = QStringLiteral("plik nie jest otwarty");
        return false;
    }
    const bool ok = FDirect->flush() && FDirect->error() == QFileDevice::NoError;
    if (!ok)
        error = PolishSystemError(FDirect->errorString());
    FDirect->close();
    return ok;
}

} // namespace cli
