#include "ReportFile.h"

#include "SystemError.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace cli {

TReportFile::TReportFile(const QString& path)
    : FPath(path)
{
}

TReportFile::~TReportFile() = default;

bool TReportFile::Open(QString& error)
{
    const QFileInfo info(FPath);
    if (info.isDir()) {
        error = PolishSystemError(QStringLiteral("file to open is a directory"));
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
    if (FSave)
        return *FSave;
    return *FDirect;
}

bool TReportFile::Commit(QString& error)
{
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
