// Appending log lines to the main window's log as commands do: time per line and the
// process's peak memory, at 1 000, 10 000 and 100 000 lines, the window given a chance to
// repaint every `batch` lines (1000: a burst; 5: about one command's worth of lines).
//
// Three logs are measured in the same window, in the place of the log:
//   view      the window's own log (a view over a compact line store);
//   editor    a plain-text editor with one insert per line, scrolled to the end when the window
//             paints: the log as it was before the line store;
//   batched   the same editor with the lines of a pass inserted at once.
// Then, for the window's own log only: a million lines (the cost of the first and the last
// hundred thousand), and what the user does with them: save, select all and copy, scroll; and
// appending with continuous saving to a file, and with an accessibility tool listening; and
// searching and filtering a million lines.
//
// Usage: bench_log                      everything, each measurement in a process of its own
//        bench_log <log> <lines> <batch> one measurement (log: view, editor, batched)
//        bench_log million               the million-line figures
//        bench_log continuous | accessible  appending while saving, while a tool listens
//        bench_log search                search and filter in a million lines
// Without a display it runs on the offscreen platform.

#include "app/MainForm.h"
#include "comm/TComPort.h"
#include "storage/TQvDataStorageXml.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

long peakKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

int runChild(const char* self, std::initializer_list<std::string> args)
{
    std::vector<std::string> a(args);
    std::vector<char*> argv{const_cast<char*>(self)};
    for (std::string& s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(self, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The log before the line store: every line into the editor's document at once, the scroll
// to the end when the window paints.
class EditorLog : public QPlainTextEdit {
public:
    explicit EditorLog(bool batched)
        : FBatched(batched)
    {
        setReadOnly(true);
        setLineWrapMode(QPlainTextEdit::NoWrap);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        document()->setUndoRedoEnabled(false);
    }
    void Add(const QString& line)
    {
        if (FBatched) {
            FPending << line;
        } else {
            QTextCursor cursor(document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(document()->isEmpty() ? line : QString(QChar::ParagraphSeparator) + line);
        }
        FScroll = true;
        if (!FQueued) {
            FQueued = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    FQueued = false;
                    Flush();
                },
                Qt::QueuedConnection);
        }
    }
    void Flush()
    {
        if (!FPending.isEmpty()) {
            QTextCursor cursor(document());
            cursor.movePosition(QTextCursor::End);
            const QString text = FPending.join(QChar::ParagraphSeparator);
            cursor.insertText(document()->isEmpty() ? text : QString(QChar::ParagraphSeparator) + text);
            FPending.clear();
        }
        if (FScroll) {
            FScroll = false;
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        }
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest && watched == window())
            Flush();
        return QPlainTextEdit::eventFilter(watched, event);
    }

private:
    bool FBatched;
    bool FScroll = false;
    bool FQueued = false;
    QStringList FPending;
};

const QString kLine = QStringLiteral("Rx: 0xDA 0x00 0x07 0x03 0x0D 0x08 0x07 0x0E 0x1E 0x05");

struct Bench {
    TMainForm form;
    EditorLog* editor = nullptr;
    std::function<void(const QString&)> add;
    std::function<int()> lines;

    explicit Bench(const std::string& which)
    {
        form.cp->setAutoReconnect(false);
        form.QvDataStorageXml1->AfterCzytajWsz = nullptr; // no port for this measurement
        if (which == "view") {
            add = [this](const QString& l) { form.AddLog(l); };
            lines = [this] { return form.mLog->blockCount(); };
        } else {
            editor = new EditorLog(which == "batched");
            editor->setFont(form.mLog->font());
            form.mLog->parentWidget()->layout()->replaceWidget(form.mLog, editor);
            form.mLog->hide();
            add = [this](const QString& l) { editor->Add(l); };
            lines = [this] { return editor->blockCount(); };
        }
        form.show();
        if (editor)
            form.installEventFilter(editor);
        QApplication::processEvents();
    }
};

int measure(const std::string& which, int lines, int batch)
{
    Bench b(which);
    const long before = peakKiB();
    const auto t0 = Clock::now();
    for (int i = 0; i < lines; ++i) {
        b.add(kLine);
        if (i % batch == batch - 1)
            QApplication::processEvents(); // the window repaints between commands
    }
    QApplication::processEvents();
    const double total = seconds(t0, Clock::now());
    const long after = peakKiB();
    std::printf("%-7s repaint every %4d lines: %7d lines in %7.3f s, %7.2f us per line; holds %7d lines; "
                "peak %6.1f MiB before, %6.1f MiB after, %4.0f bytes per line\n",
                which.c_str(), batch, lines, total, total * 1e6 / lines, b.lines(), double(before) / 1024,
                double(after) / 1024, double(after - before) * 1024 / lines);
    std::fflush(stdout);
    return 0;
}

// Times a user action on the log and the window's next paint after it.
double timed(TMainForm& form, const std::function<void()>& action)
{
    const auto t0 = Clock::now();
    action();
    form.repaint();
    return seconds(t0, Clock::now()) * 1000;
}

int million()
{
    Bench b("view");
    TLogView* log = b.form.mLog;
    constexpr int kLines = 1000000, kSlice = 100000, kBatch = 5;
    const long before = peakKiB();
    double first = 0, last = 0, worstPass = 0;
    for (int s = 0; s < kLines / kSlice; ++s) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kSlice; ++i) {
            b.add(kLine);
            if (i % kBatch == kBatch - 1) {
                const auto p0 = Clock::now();
                QApplication::processEvents();
                worstPass = std::max(worstPass, seconds(p0, Clock::now()));
            }
        }
        const double t = seconds(t0, Clock::now());
        if (s == 0)
            first = t;
        last = t;
    }
    const long after = peakKiB();
    std::printf("view    1 000 000 lines, repaint every 5: first 100 000 %.2f us per line, last 100 000 %.2f us per line, "
                "longest event loop pass %.2f ms; %.0f bytes per line (peak), store %.0f bytes per line\n",
                first * 1e6 / kSlice, last * 1e6 / kSlice, worstPass * 1000, double(after - before) * 1024 / kLines,
                double(log->Lines().BytesHeld()) / log->blockCount());

    QTemporaryDir dir;
    const QString path = dir.filePath("dziennik.txt");
    const auto s0 = Clock::now();
    const bool saved = log->SaveToFile(path);
    const double save = seconds(s0, Clock::now()) * 1000;
    std::printf("view    save %d lines (%lld bytes): %.0f ms%s\n", log->blockCount(),
                static_cast<long long>(QFileInfo(path).size()), save, saved ? "" : " FAILED");

    QScrollBar* bar = log->verticalScrollBar();
    std::printf("view    scroll to the top and paint: %.2f ms\n",
                timed(b.form, [&] { bar->triggerAction(QAbstractSlider::SliderToMinimum); }));
    std::printf("view    scroll to the middle and paint: %.2f ms\n",
                timed(b.form, [&] { bar->setValue(bar->maximum() / 2); }));
    std::printf("view    one page down and paint: %.2f ms\n",
                timed(b.form, [&] { bar->triggerAction(QAbstractSlider::SliderPageStepAdd); }));
    std::printf("view    select all and paint: %.2f ms\n", timed(b.form, [&] { log->selectAll(); }));
    std::printf("view    copy the selection (%lld characters): %.2f ms\n",
                static_cast<long long>(log->selectedText().size()), timed(b.form, [&] { log->copy(); }));
    std::printf("view    scroll back to the end and paint: %.2f ms\n",
                timed(b.form, [&] { bar->triggerAction(QAbstractSlider::SliderToMaximum); }));
    std::fflush(stdout);
    return saved ? 0 : 1;
}

int continuous()
{
    Bench b("view");
    QTemporaryDir dir;
    if (!b.form.mLog->StartContinuousSave(dir.filePath("biezacy.txt")))
        return 1;
    constexpr int kLines = 100000;
    for (int batch : {1000, 5}) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kLines; ++i) {
            b.add(kLine);
            if (i % batch == batch - 1)
                QApplication::processEvents();
        }
        QApplication::processEvents();
        std::printf("view    with continuous saving, repaint every %4d lines: %.2f us per line\n", batch,
                    seconds(t0, Clock::now()) * 1e6 / kLines);
    }
    std::fflush(stdout);
    return b.form.mLog->ContinuousSaving() ? 0 : 1;
}

// Waits for a search or filter on a million lines, the window's event loop running meanwhile as
// the application's would: the time to `ready` and the longest single pass of the loop (how
// long the window could not answer).
struct Waited {
    double ms = 0;
    double longestPassMs = 0;
};

Waited waitFor(const std::function<bool()>& ready)
{
    Waited w;
    const auto t0 = Clock::now();
    while (!ready()) {
        const auto p0 = Clock::now();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        w.longestPassMs = std::max(w.longestPassMs, seconds(p0, Clock::now()) * 1000);
    }
    w.ms = seconds(t0, Clock::now()) * 1000;
    return w;
}

// Search and filter in a log of a million lines, each line of a command's five, the view at the
// end as when the user stops a run to look back.
int search()
{
    Bench b("view");
    TLogView* log = b.form.mLog;
    constexpr int kCommands = 200000;
    for (int c = 0; c < kCommands; ++c) {
        log->AddLine(QStringLiteral("--GetStatus()"));
        log->AddLine(QStringLiteral("Tx: 0x5A 0x02 0x00 0x00"));
        log->AddLine(kLine);
        log->AddLine(c % 5000 == 4999 ? QStringLiteral("Odp: Błąd") : QStringLiteral("Odp: OK"),
                     c % 5000 == 4999 ? TLogKind::Failure : TLogKind::Plain);
        log->AddLine(QStringLiteral("Status: karta 1, plik 0, polecenie %1").arg(c));
        if (c % 200 == 199)
            QApplication::processEvents();
    }
    QApplication::processEvents();
    log->OpenSearch();
    QApplication::processEvents();
    std::printf("search  in %d lines, the view at the end:\n", log->blockCount());
    const struct {
        const char* what;
        const char* text;
    } searches[] = {
        {"in every command", "0xda"},
        {"once, 380 000 lines above the view", "polecenie 123456"},
        {"nowhere", "brak takiego tekstu"},
    };
    for (const auto& s : searches) {
        log->SetSearchText(QString());
        const auto t0 = Clock::now();
        log->SetSearchText(QString::fromUtf8(s.text));
        const Waited first = waitFor([&] { return log->CurrentMatch().line >= 0 || log->SearchFinished(); });
        const Waited all = waitFor([&] { return log->SearchFinished(); });
        std::printf("search  \"%s\" (%s): first match %.1f ms, all counted %.1f ms (%s), longest event loop pass %.1f ms\n",
                    s.text, s.what, first.ms, seconds(t0, Clock::now()) * 1000, qPrintable(log->SearchStatus()),
                    std::max(first.longestPassMs, all.longestPassMs));
    }
    // Typed a key at a time, each key cancelling the search before it.
    log->SetSearchText(QString());
    const QString typed = QStringLiteral("polecenie 99999");
    const auto t0 = Clock::now();
    double longest = 0;
    for (qsizetype k = 1; k <= typed.size(); ++k) {
        log->SetSearchText(typed.left(k));
        const auto p0 = Clock::now();
        QApplication::processEvents();
        longest = std::max(longest, seconds(p0, Clock::now()) * 1000);
    }
    const Waited typedAll = waitFor([&] { return log->SearchFinished(); });
    std::printf("search  \"%s\" typed a key at a time: counted %.1f ms after the first key (%s), longest event loop pass %.1f ms\n",
                qPrintable(typed), seconds(t0, Clock::now()) * 1000, qPrintable(log->SearchStatus()),
                std::max(longest, typedAll.longestPassMs));
    log->SetSearchText(QString());

    const struct {
        const char* what;
        const char* text;
        bool marked;
    } filters[] = {
        {"a few lines", "polecenie 12345", false},
        {"a line of every command", "Odp:", false},
        {"failures and verdicts", "", true},
        {"a text found nowhere", "brak takiego tekstu", false},
    };
    for (const auto& f : filters) {
        log->SetFilter(QString(), false);
        QApplication::processEvents();
        const Waited w = [&] {
            const auto t1 = Clock::now();
            log->SetFilter(QString::fromUtf8(f.text), f.marked);
            Waited r = waitFor([&] { return log->FilterFinished(); });
            r.ms = seconds(t1, Clock::now()) * 1000;
            return r;
        }();
        const double paint = timed(b.form, [] {});
        std::printf("filter  %s: %lld lines shown in %.1f ms, then painted in %.1f ms; longest event loop pass %.1f ms\n",
                    f.what, static_cast<long long>(log->ShownCount()), w.ms, paint, w.longestPassMs);
    }
    log->SetFilter(QString(), false);
    std::fflush(stdout);
    return 0;
}

long gTold = 0;
void countTold(QAccessibleEvent*) { ++gTold; }

// Appending while an accessibility tool listens: the lines are told as insertions, gathered.
int accessible()
{
    Bench b("view");
    TLogView::SetAccessibilityListener(countTold);
    constexpr int kLines = 100000;
    for (int batch : {1000, 5}) {
        gTold = 0;
        const auto t0 = Clock::now();
        for (int i = 0; i < kLines; ++i) {
            b.add(kLine);
            if (i % batch == batch - 1)
                QApplication::processEvents();
        }
        QApplication::processEvents();
        const double t = seconds(t0, Clock::now());
        std::printf("view    with a listening accessibility tool, repaint every %4d lines: %.2f us per line, "
                    "%ld insertions told (%.1f a second)\n",
                    batch, t * 1e6 / kLines, gTold, gTold / t);
    }
    TLogView::SetAccessibilityListener(nullptr);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        int rc = 0;
        for (const char* which : {"editor", "batched", "view"})
            for (int batch : {1000, 5})
                for (int lines : {1000, 10000, 100000})
                    rc |= runChild(argv[0], {which, std::to_string(lines), std::to_string(batch)});
        rc |= runChild(argv[0], {"million"});
        rc |= runChild(argv[0], {"continuous"});
        rc |= runChild(argv[0], {"accessible"});
        rc |= runChild(argv[0], {"search"});
        return rc;
    }
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const std::string which = argv[1];
    if (which == "million")
        return million();
    if (which == "continuous")
        return continuous();
    if (which == "accessible")
        return accessible();
    if (which == "search")
        return search();
    if (argc < 4 || (which != "view" && which != "editor" && which != "batched")) {
        std::fprintf(stderr, "usage: bench_log [view|editor|batched <lines> <batch> | million | continuous | accessible | search]\n");
        return 2;
    }
    return measure(which, std::max(1, std::atoi(argv[2])), std::max(1, std::atoi(argv[3])));
}
