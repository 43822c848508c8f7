#pragma once
// What a file dialog of Qt's own shows for one file: the size and the date in its list, read
// from the list view's model as the view shows them. The file, "dziennik.txt" of 1536 bytes
// last written on 15 March 2024 at 09:05 local time, is made in a folder of its own.

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

struct FileDialogRow {
    QString size;
    QString date;
};

inline FileDialogRow FileDialogRowOfAFile()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("dziennik.txt")));
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(1536, 'x')) != 1536)
        return {};
    file.close();
    if (!file.open(QIODevice::ReadWrite)
        || !file.setFileTime(QDateTime(QDate(2024, 3, 15), QTime(9, 5)), QFileDevice::FileModificationTime))
        return {};
    file.close();

    QFileDialog dialog(nullptr, QStringLiteral("Zapisz dziennik"), dir.path());
    // A dialog of Qt's own on every system (the Windows program uses the system's).
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    const auto* view = dialog.findChild<QTreeView*>();
    if (!view)
        return {};
    FileDialogRow row;
    // The list is filled by a thread of the file model: its row, then its date, come later.
    const bool shown = QTest::qWaitFor(
        [&] {
            const QAbstractItemModel* model = view->model();
            for (int r = 0; r < model->rowCount(view->rootIndex()); ++r) {
                const QModelIndex name = model->index(r, 0, view->rootIndex());
                if (name.data().toString() != QLatin1String("dziennik.txt"))
                    continue;
                row.size = model->index(r, 1, view->rootIndex()).data().toString();
                row.date = model->index(r, 3, view->rootIndex()).data().toString();
                return !row.date.isEmpty();
            }
            return false;
        },
        10000);
    dialog.close();
    return shown ? row : FileDialogRow{};
}
