/*
 * Lists stored test runs under a filter and charts one value over the runs and the response times
 * of a chosen run. Reload(), ShowValue(), ShowRoundTrips() and ShowSteps() read the store through
 * Ask(), which runs a query on its own thread and leaves the answer in a mailbox; TakeAnswers()
 * then runs it on the GUI thread. A counter for each kind of question lets a newer question drop
 * the answer to an older one. TRunsModel holds the listed runs and gives the same cell texts to
 * the table and the CSV file.
 */
#include "HistoryWindow.h"

#include "ChartView.h"
#include "app/report/HtmlReport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>

#include <deque>
#include <mutex>
#include <set>

namespace {

using results::TRunRecord;
using results::TVerdict;

// The order is shared by the table, kHeaders and the CSV fields, so a new column needs its header
// at the same place and a case in Cell(). kColumns is the count and must stay last.
enum TColumn { kStart, kModule, kPort, kSequence, kVerdict, kSteps, kFailures, kProgram, kHost, kId, kColumns };

const char* const kHeaders[kColumns] = {"Początek", "Moduł", "Port", "Sekwencja", "Wynik", "Kroki",
                                        "Nieudane", "Program", "Stanowisko", "Przebieg"};

QString VerdictText(TVerdict v)
{
    switch (v) {
    case TVerdict::Passed:
        return QStringLiteral("zaliczony");
    case TVerdict::Failed:
        return QStringLiteral("niezaliczony");
    case TVerdict::Stopped:
        return QStringLiteral("przerwany");
    // Leaves the switch, so a value outside the named ones also reads as an error.
    case TVerdict::Error:
        break;
    }
    return QStringLiteral("błąd");
}

// Quotes a field when a comma, a quote or a line break in it would break up the row, and doubles
// the quotes inside: a"b becomes "a""b", while COM3 goes out bare.
QByteArray CsvField(const QString& text)
{
    QByteArray f = text.toUtf8();
    if (f.contains(',') || f.contains('"') || f.contains('\n') || f.contains('\r')) {
        f.replace("\"", "\"\"");
        f = '"' + f + '"';
    }
    return f;
}

// The file counts as written once commit() succeeds. Until then QSaveFile keeps the bytes in a
// temporary file, so a failure on the way leaves what was at the path untouched.
bool WriteWhole(const QString& path, const QByteArray& bytes, QString& error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = QStringLiteral("Nie można zapisać pliku %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// Stopped and Error share the mark Other, which the chart's description counts apart from passed
// and failed.
charts::TMark MarkOf(TVerdict v)
{
    return v == TVerdict::Passed ? charts::TMark::Passed
         : v == TVerdict::Failed ? charts::TMark::Failed
                                 : charts::TMark::Other;
}

} // namespace

// --- the table -------------------------------------------------------------------------

void TRunsModel::SetRuns(QList<TRunRecord> runs)
{
    // The two reset calls must enclose the change: views drop their indexes and selection with it,
    // so a row of the old list is not looked up in the new one.
    beginResetModel();
    FRuns = std::move(runs);
    // What the table never shows is not kept.
    for (TRunRecord& r : FRuns)
        r.SequenceText.clear();
    endResetModel();
}

// Qt asks with a valid parent for the rows below a cell, and a table has none.
int TRunsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FRuns.size());
}

int TRunsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

// The text of one cell, used by both data() and Csv(), so a format changed here changes in the
// file as well.
QString TRunsModel::Cell(const TRunRecord& r, int column) const
{
    switch (column) {
    case kStart:
        return QDateTime::fromMSecsSinceEpoch(r.StartMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case kModule:
        return r.Unit;
    case kPort:
        // Port COM3 with serial A1 reads "COM3 (A1)"; without a serial it is the port alone.
        return r.PortSerial.isEmpty() ? r.Port : r.Port + QStringLiteral(" (") + r.PortSerial + u')';
    case kSequence:
        return r.SequenceName;
    case kVerdict:
        // The cell's colour and the counts in Reload() use ShownVerdict() too, so text, colour and
        // totals agree.
        return VerdictText(r.ShownVerdict());
    case kSteps:
        return QString::number(r.Steps);
    case kFailures:
        return QString::number(r.Failures);
    case kProgram:
        return r.HasIdentity ? QStringLiteral("%1 v%2 %3").arg(r.ProgramId).arg(r.ModuleVersion).arg(r.ModuleStamp)
                             : QString();
    case kHost:
        return r.Host;
    case kId:
        return r.Id;
    }
    return {};
}

QVariant TRunsModel::data(const QModelIndex& index, int role) const
{
    // An index past the end gets an empty answer instead of a read outside FRuns.
    if (!index.isValid() || index.row() >= FRuns.size())
        return {};
    const TRunRecord& r = FRuns[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return Cell(r, index.column());
    case Qt::ForegroundRole:
        if (index.column() == kVerdict) {
            const TVerdict v = r.ShownVerdict();
            return QColor(v == TVerdict::Passed ? 0x1f7a2a : v == TVerdict::Failed ? 0xc62218 : 0x9a5a00);
        }
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == kSteps || index.column() == kFailures)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        break;
    default:
        break;
    }
    return {};
}

QVariant TRunsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The bounds on section keep the lookup inside kHeaders; other roles and the vertical header
    // go to the base class.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumns)
        return QString::fromUtf8(kHeaders[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// The header line and then the runs in the model's order, with CR LF after each line, the last one
// included. It works from the loaded runs, so the file holds what the filter let through at the
// last reload.
QByteArray TRunsModel::Csv() const
{
    QByteArray out;
    for (int c = 0; c < kColumns; ++c)
        out += (c ? "," : "") + CsvField(QString::fromUtf8(kHeaders[c]));
    out += "\r\n";
    for (const TRunRecord& r : FRuns) {
        for (int c = 0; c < kColumns; ++c)
            out += (c ? "," : "") + CsvField(Cell(r, c));
        out += "\r\n";
    }
    return out;
}

// --- the window ------------------------------------------------------------------------

// Answers come back from the reading threads through this, under its own lock, so nothing
// the threads made is touched by the window before it is handed over; the window is told by
// name, so no object of the thread's making crosses in Qt's event queue either.
struct THistoryWindow::TMailbox {
    // Guards both fields below. Reading threads take it to post an answer, the GUI thread to
    // collect answers and to sign the window off.
    std::mutex Mutex;
    THistoryWindow* Window = nullptr; // null once the window is gone
    std::deque<std::function<void()>> Answers;
};


THistoryWindow::THistoryWindow(const QString& storeUrl, QWidget* parent)
    : QDialog(parent)
    , FUrl(storeUrl)
{
    // One counter per kind of question, held by shared pointer, because a reading thread compares
    // its number with it and may outlive the window.
    for (auto& g : FGeneration)
        g = std::make_shared<std::atomic<int>>(0);
    // Must exist before the Reload() at the end of the constructor, which starts the first
    // threads.
    FMailbox = std::make_shared<TMailbox>();
    FMailbox->Window = this;
    setObjectName(QStringLiteral("HistoriaWynikow"));
    setWindowTitle(QStringLiteral("Historia wyników"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    resize(980, 620);
    auto* layout = new QVBoxLayout(this);

    auto* filters = new QHBoxLayout;
    // Makes a label tied to its field as its buddy, which tells accessibility tools what the field
    // is called.
    auto label = [this](const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setBuddy(buddy);
        return l;
    };
    FSequence = new QLineEdit(this);
    FSequence->setPlaceholderText(QStringLiteral("nazwa pliku lub SHA-256"));
    FUnit = new QLineEdit(this);
    FVerdict = new QComboBox(this);
    // The user sees the Polish text; the item data is what Filter() hands to the store.
    FVerdict->addItem(QStringLiteral("wszystkie"), QString());
    for (TVerdict v : {TVerdict::Passed, TVerdict::Failed, TVerdict::Stopped, TVerdict::Error})
        FVerdict->addItem(VerdictText(v), results::VerdictName(v));
    // Dates are typed as the tools take them (the Windows build of Qt has no date editor).
    FSinceOn = new QCheckBox(QStringLiteral("Od:"), this);
    FSince = new QLineEdit(QDate::currentDate().addMonths(-1).toString(Qt::ISODate), this);
    FUntilOn = new QCheckBox(QStringLiteral("Do:"), this);
    FUntil = new QLineEdit(QDate::currentDate().toString(Qt::ISODate), this);
    for (QLineEdit* d : {FSince, FUntil}) {
        d->setInputMask(QStringLiteral("0000-00-00"));
        d->setFixedWidth(d->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-000")) + 12);
        // Matches the unchecked boxes: toggled fires on a change, so the starting state has to be
        // set by hand.
        d->setEnabled(false);
    }
    connect(FSinceOn, &QCheckBox::toggled, FSince, &QWidget::setEnabled);
    connect(FUntilOn, &QCheckBox::toggled, FUntil, &QWidget::setEnabled);
    auto* show = new QPushButton(QStringLiteral("Pokaż"), this);
    show->setDefault(true);
    filters->addWidget(label(QStringLiteral("Sekwencja:"), FSequence));
    filters->addWidget(FSequence, 2);
    filters->addWidget(label(QStringLiteral("Nr modułu:"), FUnit));
    filters->addWidget(FUnit, 1);
    filters->addWidget(label(QStringLiteral("Wynik:"), FVerdict));
    filters->addWidget(FVerdict);
    filters->addWidget(FSinceOn);
    filters->addWidget(FSince);
    filters->addWidget(FUntilOn);
    filters->addWidget(FUntil);
    filters->addWidget(show);
    layout->addLayout(filters);
    connect(show, &QPushButton::clicked, this, &THistoryWindow::Reload);
    for (QLineEdit* e : {FSequence, FUnit})
        connect(e, &QLineEdit::returnPressed, this, &THistoryWindow::Reload);

    FTabs = new QTabWidget(this);
    layout->addWidget(FTabs, 1);

    // The runs.
    auto* runsPage = new QWidget(this);
    auto* runsLayout = new QVBoxLayout(runsPage);
    FModel = new TRunsModel(this);
    FTable = new QTableView(runsPage);
    FTable->setObjectName(QStringLiteral("TabelaPrzebiegow"));
    FTable->setModel(FModel);
    FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    FTable->setSelectionMode(QAbstractItemView::SingleSelection);
    FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FTable->verticalHeader()->setDefaultSectionSize(FTable->fontMetrics().height() + 6);
    FTable->verticalHeader()->hide();
    FTable->horizontalHeader()->setStretchLastSection(true);
    // The last column's width is settled by the stretch set above, whatever is given here.
    for (int c = 0; c < kColumns; ++c)
        FTable->setColumnWidth(c, c == kStart ? 140 : c == kSequence || c == kProgram ? 150 : 90);
    runsLayout->addWidget(FTable, 1);
    auto* runsButtons = new QHBoxLayout;
    auto* steps = new QPushButton(QStringLiteral("Kroki przebiegu…"), runsPage);
    auto* csv = new QPushButton(QStringLiteral("Zapisz tabelę jako CSV…"), runsPage);
    runsButtons->addWidget(steps);
    runsButtons->addStretch(1);
    runsButtons->addWidget(csv);
    runsLayout->addLayout(runsButtons);
    FTabs->addTab(runsPage, QStringLiteral("Przebiegi"));
    connect(FTable, &QTableView::doubleClicked, this, [this](const QModelIndex& i) { ShowSteps(i.row()); });
    connect(steps, &QPushButton::clicked, this, [this] {
        if (FTable->currentIndex().isValid())
            ShowSteps(FTable->currentIndex().row());
    });
    // Connected after setModel(), because setting a model gives the view a new selection model and
    // a connection to the earlier one would hear nothing.
    connect(FTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& i) { ShowRoundTrips(i.row()); });
    connect(csv, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Zapisz tabelę"),
                                                          QStringLiteral("przebiegi.csv"),
                                                          QStringLiteral("Pliki CSV (*.csv)"));
        // A cancelled dialog gives an empty path, and then nothing is written and the status stays
        // as it was.
        QString error;
        if (!path.isEmpty() && !SaveCsv(path, error))
            SetStatus(error);
    });

    // A value over the runs.
    auto* valuePage = new QWidget(this);
    auto* valueLayout = new QVBoxLayout(valuePage);
    auto* valueRow = new QHBoxLayout;
    FValue = new QComboBox(valuePage);
    FValue->setMinimumWidth(220);
    FAxis = new QComboBox(valuePage);
    // ShowValue() tells the axes apart by position, index 0 being time, so the order matters. The
    // items are added before the signal is connected below, so they do not start a read.
    FAxis->addItem(QStringLiteral("czas"));
    FAxis->addItem(QStringLiteral("numer przebiegu"));
    auto* saveValue = new QPushButton(QStringLiteral("Zapisz wykres…"), valuePage);
    valueRow->addWidget(label(QStringLiteral("Wartość:"), FValue));
    valueRow->addWidget(FValue);
    valueRow->addWidget(label(QStringLiteral("Oś X:"), FAxis));
    valueRow->addWidget(FAxis);
    valueRow->addStretch(1);
    valueRow->addWidget(saveValue);
    valueLayout->addLayout(valueRow);
    FValueChart = new TChartView(valuePage);
    FValueChart->setObjectName(QStringLiteral("WykresWartosci"));
    valueLayout->addWidget(FValueChart, 1);
    FTabs->addTab(valuePage, QStringLiteral("Wykres wartości"));
    connect(FValue, &QComboBox::currentIndexChanged, this, &THistoryWindow::ShowValue);
    connect(FAxis, &QComboBox::currentIndexChanged, this, &THistoryWindow::ShowValue);
    connect(saveValue, &QPushButton::clicked, this, [this] { SaveChart(FValueChart, QStringLiteral("wykres")); });

    // A run's round trips.
    auto* rtPage = new QWidget(this);
    auto* rtLayout = new QVBoxLayout(rtPage);
    auto* rtRow = new QHBoxLayout;
    FRoundTripTitle = new QLabel(QStringLiteral("Wybierz przebieg w tabeli."), rtPage);
    auto* saveRt = new QPushButton(QStringLiteral("Zapisz wykres…"), rtPage);
    rtRow->addWidget(FRoundTripTitle, 1);
    rtRow->addWidget(saveRt);
    rtLayout->addLayout(rtRow);
    FRoundTrips = new TChartView(rtPage);
    FRoundTrips->setObjectName(QStringLiteral("HistogramCzasow"));
    rtLayout->addWidget(FRoundTrips, 1);
    FTabs->addTab(rtPage, QStringLiteral("Czasy odpowiedzi"));
    connect(saveRt, &QPushButton::clicked, this, [this] { SaveChart(FRoundTrips, QStringLiteral("czasy")); });

    FStatus = new QLabel(this);
    FStatus->setObjectName(QStringLiteral("StatusHistorii"));
    FStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(FStatus);

    // Comes last because it reads the filter fields and writes to the status label, which must
    // exist by then.
    Reload();
}

// Does not wait for the threads. Raising the counters makes a thread that has not begun its query
// skip it, and clearing Window under the lock makes a later one throw its answer away. The mailbox
// stays alive as long as a thread holds it.
THistoryWindow::~THistoryWindow()
{
    // Answers still on their way find the window gone and are dropped.
    for (auto& g : FGeneration)
        ++*g;
    std::lock_guard<std::mutex> lock(FMailbox->Mutex);
    FMailbox->Window = nullptr;
    FMailbox->Answers.clear();
}

QString THistoryWindow::StatusText() const
{
    return FStatus->text();
}

void THistoryWindow::SetStatus(const QString& text)
{
    FStatus->setText(text);
}

// Reads the filter fields on the GUI thread into a plain value that a reading thread can take
// along. An unticked date leaves its bound as TRunFilter sets it.
results::TRunFilter THistoryWindow::Filter() const
{
    results::TRunFilter f;
    f.Sequence = FSequence->text().trimmed();
    f.Unit = FUnit->text().trimmed();
    f.Verdict = FVerdict->currentData().toString();
    // A date that is no date bounds nothing.
    const QDate since = QDate::fromString(FSince->text(), Qt::ISODate), until = QDate::fromString(FUntil->text(), Qt::ISODate);
    if (FSinceOn->isChecked() && since.isValid())
        f.SinceMs = since.startOfDay().toMSecsSinceEpoch();
    // The bound is the start of the following day, so that the whole chosen day lies before it: a
    // typed 5th gives 00:00 on the 6th, local time.
    if (FUntilOn->isChecked() && until.isValid())
        f.UntilMs = until.addDays(1).startOfDay().toMSecsSinceEpoch();
    return f;
}

// Runs `query` on a new thread and then `done` on the GUI thread, unless a newer question of the
// same kind was asked or the window has gone. Call it on the GUI thread. `query` must not touch
// the window or its widgets, so callers copy what it needs into the lambda; `done` may use them.
template <typename T>
void THistoryWindow::Ask(int kind, std::function<bool(results::TResultStore&, T&)> query,
                         std::function<void(bool ok, const QString& error, T& answer)> done)
{
    // Two reloads in quick succession get the numbers 1 and 2. When the first answer comes in, the
    // counter already reads 2, so that answer is dropped.
    const int generation = ++*FGeneration[kind];
    auto current = FGeneration[kind];
    // Raised here and lowered when the answer is run, both on the GUI thread, so it needs no lock.
    ++FPending;
    QThread* thread = QThread::create([mailbox = FMailbox, current, generation, url = FUrl, query, done] {
        // A connection belongs to the thread that opens it: this one opens its own.
        auto answer = std::make_shared<T>();
        QString error;
        bool ok = false;
        // An overtaken question does not open the store, yet it still posts an answer, because
        // FPending is lowered there. If Open() fails, ok stays false and its error text goes to
        // `done`.
        if (current->load() == generation) {
            auto store = results::TResultStore::Open(url, error);
            if (store) {
                ok = query(*store, *answer);
                if (!ok)
                    error = store->LastError();
            }
        }
        // Held until the call to the window is queued. The destructor takes the same lock, so the
        // window cannot go away between the check and the call.
        std::lock_guard<std::mutex> lock(mailbox->Mutex);
        if (!mailbox->Window)
            return;
        mailbox->Answers.push_back([window = mailbox->Window, current, generation, ok, error, answer, done] {
            --window->FPending;
            if (current->load() != generation)
                return; // a newer question was asked meanwhile
            done(ok, error, *answer);
            // Called after `done`, so a listener finds the answer already on the screen. Dropped
            // answers do not get here.
            if (window->OnShown)
                window->OnShown();
        });
        // Found by name at run time, so TakeAnswers must stay callable through Qt's meta-object
        // system under this very name; the compiler does not notice a mismatch.
        QMetaObject::invokeMethod(mailbox->Window, "TakeAnswers", Qt::QueuedConnection);
    });
    // The thread has no parent, so closing the window does not destroy it while it runs. It is
    // deleted once it has finished.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::LowPriority);
}

// One call may collect several answers; the calls queued for the others then find the mailbox
// empty and do nothing.
void THistoryWindow::TakeAnswers()
{
    std::deque<std::function<void()>> answers;
    {
        // The answers are taken out under the lock but run without it. An answer fills tables and
        // may ask further questions, and reading threads would have to wait for the lock all that
        // time.
        std::lock_guard<std::mutex> lock(FMailbox->Mutex);
        answers.swap(FMailbox->Answers);
    }
    for (const std::function<void()>& answer : answers)
        answer();
}

// Asks two questions side by side, the runs as kind 0 and the value names as kind 1, so that
// neither drops the other. The second answer also redraws the value chart, which thereby follows
// the new filter.
void THistoryWindow::Reload()
{
    SetStatus(QStringLiteral("Wczytywanie przebiegów…"));
    const results::TRunFilter filter = Filter();
    Ask<QList<TRunRecord>>(
        0, [filter](results::TResultStore& store, QList<TRunRecord>& runs) { return store.ListRuns(filter, runs); },
        [this](bool ok, const QString& error, QList<TRunRecord>& runs) {
            if (!ok) {
                // The table is emptied, so rows from an earlier filter do not stand beside the
                // error.
                FModel->SetRuns({});
                SetStatus(QStringLiteral("Nie można odczytać wyników: ") + error);
                return;
            }
            // Stopped and Error runs show up in the total alone: ten runs with seven passed, two
            // failed and one stopped read 10, 7 and 2.
            int64_t passed = 0, failed = 0;
            for (const TRunRecord& r : runs) {
                passed += r.ShownVerdict() == TVerdict::Passed;
                failed += r.ShownVerdict() == TVerdict::Failed;
            }
            // Taken before the move below, after which the list can no longer be relied on for its
            // size.
            const qsizetype count = runs.size();
            FModel->SetRuns(std::move(runs));
            FTable->scrollToBottom();
            SetStatus(QStringLiteral("Przebiegi: %1, zaliczone: %2, niezaliczone: %3")
                          .arg(QString::number(count), QString::number(passed), QString::number(failed)));
        });
    // The values a chart can show, once per reload: they change only as runs are added.
    Ask<QList<results::TValueName>>(
        1, [](results::TResultStore& store, QList<results::TValueName>& names) { return store.ValueNames(names); },
        [this](bool ok, const QString&, QList<results::TValueName>& names) {
            // Keeps the earlier names and chart without a message; the read of the runs reports
            // its own failure.
            if (!ok)
                return;
            const QString chosen = FValue->currentText();
            // Emptying and refilling the box would signal index changes and start reads through
            // ShowValue(). Blocked, it leads to the one call at the end.
            QSignalBlocker block(FValue);
            FValue->clear();
            for (const results::TValueName& n : names)
                FValue->addItem(n.Command + u'.' + n.Name, QStringList{n.Command, n.Name});
            // The earlier choice is found again by its text, since its place may have moved; if it
            // is gone, the first name is taken. With no names the box has no choice, and
            // ShowValue() clears the chart.
            const int again = FValue->findText(chosen);
            FValue->setCurrentIndex(again >= 0 ? again : 0);
            block.unblock();
            ShowValue();
        });
}

void THistoryWindow::ShowValue()
{
    // The item data is the command followed by the value's name. Anything else means that no value
    // is chosen.
    const QStringList which = FValue->currentData().toStringList();
    if (which.size() != 2) {
        FValueChart->Clear();
        return;
    }
    // Filter and axis are read here, on the GUI thread. Changing the axis asks again, and the
    // newer question drops an answer meant for the old axis.
    const results::TRunFilter filter = Filter();
    const bool byTime = FAxis->currentIndex() == 0;
    struct TAnswer {
        QList<results::TTrendPoint> Points;
        QHash<QString, QByteArray> Sequences; // by SHA-256: where the limits come from
    };
    Ask<TAnswer>(
        2,
        [which, filter](results::TResultStore& store, TAnswer& a) {
            // Trend() takes the value's name before the command, the reverse of their order in
            // `which`.
            if (!store.Trend(which[1], which[0], QString(), a.Points, filter))
                return false;
            for (const results::TTrendPoint& p : a.Points)
                if (!a.Sequences.contains(p.SequenceSha256)) {
                    // The key goes in whatever the read gave, so the store is asked once per
                    // sequence even when many points share it.
                    QByteArray text;
                    store.SequenceText(p.SequenceSha256, text);
                    a.Sequences.insert(p.SequenceSha256, text);
                }
            return true;
        },
        [this, which, byTime](bool ok, const QString& error, TAnswer& a) {
            if (!ok) {
                SetStatus(QStringLiteral("Nie można odczytać wartości: ") + error);
                return;
            }
            charts::TScatter chart;
            chart.Title = which[0] + u'.' + which[1];
            chart.YTitle = which[1];
            chart.XIsTime = byTime;
            chart.XTitle = byTime ? QStringLiteral("czas") : QStringLiteral("numer przebiegu");
            // Numbers the runs in the order they first appear among the points, starting at 1.
            // Points from runs A, A, B get 1, 1, 2, so values measured in one run stand above each
            // other.
            QHash<QString, int> runNumbers;
            // A set, so a limit met at many points is drawn once and the limits come out in rising
            // order: 4.5 to 5.5 in one sequence and 4.5 to 6 in another give 4.5, 5.5, 6.
            std::set<double> limits;
            QHash<QString, report::TLineLimits> limitsBySequence;
            // Each sequence text is parsed once here, not again for every point measured under it.
            for (auto it = a.Sequences.cbegin(); it != a.Sequences.cend(); ++it)
                limitsBySequence.insert(it.key(), report::LimitsOf(it.value()));
            for (const results::TTrendPoint& p : a.Points) {
                auto n = runNumbers.find(p.RunId);
                if (n == runNumbers.end())
                    n = runNumbers.insert(p.RunId, static_cast<int>(runNumbers.size()) + 1);
                chart.Points.append({byTime ? static_cast<double>(p.AtMs) : static_cast<double>(*n), p.Value,
                                     MarkOf(p.Verdict)});
                // A limit is found by the point's sequence, then by its line there, then by the
                // value's name. Points without a match are drawn all the same and add no limit.
                const auto line = limitsBySequence[p.SequenceSha256].constFind(p.Line);
                if (line != limitsBySequence[p.SequenceSha256].constEnd()) {
                    const auto l = line->constFind(which[1]);
                    if (l != line->constEnd()) {
                        // Either side may be missing, so a value with a lower limit alone adds one
                        // line.
                        if (l->Low)
                            limits.insert(*l->Low);
                        if (l->High)
                            limits.insert(*l->High);
                    }
                }
            }
            chart.Limits = QList<double>(limits.begin(), limits.end());
            FValueChart->SetChart(chart);
        });
}

void THistoryWindow::ShowRoundTrips(int row)
{
    // The row is -1 when the table has no current row; the chart and its title then stay as they
    // are.
    if (row < 0 || row >= FModel->Runs().size())
        return;
    const TRunRecord run = FModel->Runs()[row];
    FRoundTripTitle->setText(QStringLiteral("Przebieg %1 (%2, %3)")
                                 .arg(run.Id.left(8),
                                      QDateTime::fromMSecsSinceEpoch(run.StartMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                      run.Unit.isEmpty() ? run.Port : run.Unit));
    // The question carries the run's id, not its row, because a reload may replace the list before
    // the thread gets to it.
    Ask<QList<results::TStepRecord>>(
        3, [id = run.Id](results::TResultStore& store, QList<results::TStepRecord>& steps) {
            return store.LoadSteps(id, steps);
        },
        [this](bool ok, const QString& error, QList<results::TStepRecord>& steps) {
            if (!ok) {
                SetStatus(QStringLiteral("Nie można odczytać kroków: ") + error);
                return;
            }
            charts::THistogram h;
            h.Title = QStringLiteral("Czasy odpowiedzi");
            h.XTitle = QStringLiteral("czas odpowiedzi [ms]");
            // Steps with a negative status are left out of the histogram; ShowSteps() shows no
            // status for them either. The times turn from microseconds into milliseconds: 12500
            // becomes 12.5.
            for (const results::TStepRecord& s : steps)
                if (s.Status >= 0)
                    h.Values.append(s.RoundTripUs / 1000.0);
            FRoundTrips->SetChart(h);
        });
}

// Opens a window with the steps of one run and returns it, or null when the row is outside the
// list. The dialog deletes itself when closed, so a caller that keeps the pointer must allow for
// that.
QDialog* THistoryWindow::ShowSteps(int row)
{
    if (row < 0 || row >= FModel->Runs().size())
        return nullptr;
    const TRunRecord run = FModel->Runs()[row];
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("KrokiPrzebiegu"));
    dialog->setWindowTitle(QStringLiteral("Kroki przebiegu %1").arg(run.Id.left(8)));
    dialog->resize(900, 480);
    auto* layout = new QVBoxLayout(dialog);
    auto* head = new QLabel(dialog);
    head->setTextInteractionFlags(Qt::TextSelectableByMouse);
    head->setText(QStringLiteral("%1 · %2 · %3 · %4")
                      .arg(run.SequenceName, run.Unit.isEmpty() ? run.Port : run.Unit + QStringLiteral(" (") + run.Port + u')',
                           VerdictText(run.ShownVerdict()),
                           QDateTime::fromMSecsSinceEpoch(run.StartMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    layout->addWidget(head);
    auto* model = new QStandardItemModel(0, 6, dialog);
    model->setHorizontalHeaderLabels({QStringLiteral("Krok"), QStringLiteral("Linia"), QStringLiteral("Polecenie"),
                                      QStringLiteral("Status"), QStringLiteral("Czas [ms]"),
                                      QStringLiteral("Wartości / błąd")});
    auto* table = new QTableView(dialog);
    table->setObjectName(QStringLiteral("TabelaKrokow"));
    table->setModel(model);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setColumnWidth(2, 260);
    layout->addWidget(table, 1);
    // Shown at once with its heading and an empty table; the rows follow when the answer arrives.
    dialog->show();
    Ask<QList<results::TStepRecord>>(
        4, [id = run.Id](results::TResultStore& store, QList<results::TStepRecord>& steps) {
            return store.LoadSteps(id, steps);
        },
        [model = QPointer<QStandardItemModel>(model), head = QPointer<QLabel>(head)](
            bool ok, const QString& error, QList<results::TStepRecord>& steps) {
            // The dialog may have been closed during the read, taking its model along. The guarded
            // pointer is then null and there is nothing to fill.
            if (!model)
                return;
            if (!ok) {
                if (head)
                    head->setText(QStringLiteral("Nie można odczytać kroków: ") + error);
                return;
            }
            // The failed steps first, then all in their order.
            std::stable_sort(steps.begin(), steps.end(),
                             [](const results::TStepRecord& a, const results::TStepRecord& b) {
                                 // True when a failed step meets a passed one, so equal steps keep
                                 // their order under the stable sort. If steps 2 and 4 of four
                                 // failed, the table reads 2, 4, 1, 3.
                                 return !a.Passed && b.Passed;
                             });
            const QLocale polish(QLocale::Polish);
            for (const results::TStepRecord& s : steps) {
                QStringList values;
                for (const results::TValue& v : s.Values)
                    values << v.Name + u'=' + v.Value.toString();
                // The cells follow the order of the header labels. A status of 7 reads 0x07 and a
                // negative one stays blank; 12500 µs reads 12,5. The last cell gives the values of
                // a passed step but the failure text of a failed one.
                QList<QStandardItem*> row{
                    new QStandardItem(QString::number(s.Count)), new QStandardItem(QString::number(s.Line)),
                    new QStandardItem(s.Text),
                    new QStandardItem(s.Status < 0 ? QString() : QStringLiteral("0x%1").arg(s.Status, 2, 16, QLatin1Char('0'))),
                    new QStandardItem(polish.toString(s.RoundTripUs / 1000.0, 'f', 1)),
                    new QStandardItem(s.Passed ? values.join(QStringLiteral(", ")) : s.Failure)};
                if (!s.Passed)
                    for (QStandardItem* item : row)
                        item->setForeground(QColor(0xc62218));
                // The model takes over the items and frees them with itself.
                model->appendRow(row);
            }
        });
    return dialog;
}

// Saves the runs the table holds now, without asking the store again.
bool THistoryWindow::SaveCsv(const QString& path, QString& error) const
{
    return WriteWhole(path, FModel->Csv(), error);
}

// Asks for a path and saves the chart as it is laid out at that moment. The status line tells the
// outcome, and a cancelled dialog changes nothing.
void THistoryWindow::SaveChart(TChartView* chart, const QString& name)
{
    QString filter = QStringLiteral("Obraz PNG (*.png);;Grafika SVG (*.svg)");
    QString chosen;
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Zapisz wykres"), name + QStringLiteral(".png"),
                                                filter, &chosen);
    if (path.isEmpty())
        return;
    // Save() picks the format by the suffix, so a name typed without one gets that of the file
    // type chosen in the dialog: "plik" with the SVG type becomes "plik.svg". A typed suffix
    // outweighs the chosen type.
    if (QFileInfo(path).suffix().isEmpty())
        path += chosen.contains(QStringLiteral("svg")) ? QStringLiteral(".svg") : QStringLiteral(".png");
    QString error;
    if (!chart->Save(path, error))
        SetStatus(error);
    else
        SetStatus(QStringLiteral("Zapisano wykres: ") + path);
}
