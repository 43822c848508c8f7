// A long session in the window's own port settings: many exchanges with the module, which is
// unplugged and plugged back now and then. Nothing may pile up but the log's lines: the same
// descriptors and threads at the end as at the start, and no memory beyond what the lines
// themselves take.
//
// The size comes from SDT_SOAK_EXCHANGES and SDT_SOAK_CYCLES (by default 500 exchanges and
// 5 unplug/replug cycles, the form every test run has); the long form is
//   SDT_SOAK_EXCHANGES=10000 SDT_SOAK_CYCLES=100 app_window_tests --gtest_filter='Soak.*'
// (make soak). It prints its figures.

#include "app/LogView.h"
#include "app/MainForm.h"
#include "comm/TComPort.h"
#include "controls/Led.h"
#include "ProcessCounts.h"
#include "ShippedWindow.h"

#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers keep freed memory aside and count their own: the heap in use says nothing
// of the program's. Their leak check stands in for the memory figure.
constexpr bool kHeapMeasurable = false;
#else
constexpr bool kHeapMeasurable = true;
#endif

long long heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return (long long)(m.uordblks + m.hblkhd);
}

int sizeFromEnvironment(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0' || v < 1 || v > 10000000) {
        ADD_FAILURE() << name << " must be a positive number, not \"" << text << "\"";
        return fallback;
    }
    return int(v);
}

// Waiting allowance for one event of the port. Replugging is noticed by the reconnect
// thread, at the latest one reconnect period (2000 ms) after the module is back.
constexpr int kEventCapMs = 30000;

struct Soak : ShippedWindow {
    int opens = 0;
    int closes = 0;

    void SetUp() override
    {
        ShippedWindow::SetUp();
        // Counted behind the window's own handlers, which keep doing what they do.
        const TComPort::TNotifyEvent onOpen = form->cp->OnOpen;
        const TComPort::TNotifyEvent onClose = form->cp->OnClose;
        form->cp->OnOpen = [this, onOpen](TComPort* p) {
            ++opens;
            if (onOpen)
                onOpen(p);
        };
        form->cp->OnClose = [this, onClose](TComPort* p) {
            ++closes;
            if (onClose)
                onClose(p);
        };
    }

    // One unplug and replug, each waited for by the port's notice of it.
    void cycle()
    {
        const int closesBefore = closes;
        const int opensBefore = opens;
        sp.sim.unplug();
        ASSERT_TRUE(QTest::qWaitFor([&] { return closes > closesBefore; }, kEventCapMs)) << "no OnClose after unplug";
        ASSERT_FALSE(form->LedPort->Checked());
        ASSERT_TRUE(sp.replug()) << sp.sim.error();
        ASSERT_TRUE(QTest::qWaitFor([&] { return opens > opensBefore; }, kEventCapMs)) << "no OnOpen after replug";
        ASSERT_TRUE(form->LedPort->Checked());
    }

    // The log's lines from first on, the empty ones left out (as logLines() does). Read line by
    // line from the log's own store, so the bookkeeping of one exchange costs the same at the
    // first exchange and the ten-thousandth.
    QStringList linesFrom(qsizetype first) const
    {
        QStringList out;
        for (qsizetype i = first; i < form->mLog->blockCount(); ++i) {
            QString line = form->mLog->Line(i);
            if (!line.isEmpty())
                out.append(std::move(line));
        }
        return out;
    }
    // Where the next line will be. An empty log shows one empty line, which the next line
    // replaces.
    qsizetype logEnd() const
    {
        const qsizetype n = form->mLog->blockCount();
        return n == 1 && form->mLog->Lines().Length(0) == 0 ? 0 : n;
    }

    // An exchange through the window's button; false when the module's reply did not come.
    bool exchange()
    {
        const qsizetype before = logEnd();
        form->BitBtn15Click();
        const QStringList added = linesFrom(before);
        return !added.isEmpty() && added.first() == QStringLiteral("--GetStatus()")
            && !added.contains(QStringLiteral("Nieprawidłowa odpowiedź!!!"));
    }
};

} // namespace

TEST_F(Soak, Soak_ExchangesAndReplugsLeaveNothingBehind)
{
    const int exchanges = sizeFromEnvironment("SDT_SOAK_EXCHANGES", 500);
    const int cycles = std::min(sizeFromEnvironment("SDT_SOAK_CYCLES", 5), exchanges);
    ASSERT_TRUE(form->cp->AutoReconnect()); // the window's own settings
    ASSERT_EQ(form->cp->AutoReconnectInt(), 2000);

    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opens == 1; }, kEventCapMs)); // opened after the first paint
    // One exchange first, so what is made once on first use (Qt's and the C library's) is
    // there before counting. The port was opened on this thread: no reconnect thread lives
    // yet, whose end would have to be waited for.
    ASSERT_TRUE(exchange());
    // One unplug and replug as well: the first reconnection makes once what later ones reuse
    // (Qt's event dispatcher of a thread among them), which is no leak.
    cycle();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(exchange());
    sp.sim.clearRequests();
    // Qt runs some of its work on its shared pool, whose threads (each with an event
    // descriptor) come and go on their own; the pool is emptied before each count.
    QThreadPool::globalInstance()->waitForDone();
    const int threadsBefore = threadCount();
    const int fdsBefore = openDescriptors();
    const qsizetype linesBefore = logEnd();
    const long long heapBefore = heapInUse();

    const auto started = std::chrono::steady_clock::now();
    int failed = 0;
    size_t requests = 0;
    const int perCycle = exchanges / cycles;
    for (int c = 0; c < cycles; ++c) {
        for (int i = 0; i < perCycle + (c == cycles - 1 ? exchanges % cycles : 0); ++i) {
            if (!exchange())
                ++failed;
        }
        requests += sp.sim.takeRequests().size(); // the simulator's record kept short
        cycle();
        if (HasFatalFailure())
            return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(requests, size_t(exchanges));
    EXPECT_EQ(opens, 2 + cycles);
    EXPECT_EQ(closes, 1 + cycles);

    // The reconnect thread that reopened the port ends on its own once OnOpen is raised; one
    // may also have been ending when the start was counted, so fewer is as good as the same.
    QThreadPool::globalInstance()->waitForDone();
    // A thread that is ending still holds its descriptors (Qt's event dispatcher of a thread
    // has one), so both counts are waited for together.
    EXPECT_TRUE(QTest::qWaitFor([&] { return threadCount() <= threadsBefore && openDescriptors() <= fdsBefore; },
                                kEventCapMs))
        << threadCount() << " threads, " << threadsBefore << " at the start; " << openDescriptors()
        << " descriptors, " << fdsBefore << " at the start";

    // Counted before anything else is made here: a list of the lines, held while counting,
    // would be counted as kept by the session.
    const long long heapGrowth = heapInUse() - heapBefore;
    const qsizetype added = form->mLog->blockCount() - linesBefore;
    // What the same lines cost, measured in this process. The log keeps its text in large
    // blocks, so what lines cost depends on how full the last block was before them: the
    // window's lines are laid out again in a log of their own, all of them and then only those
    // from before the count, and the difference is what the added ones took. Each line goes
    // over on its own, so no copy of them all is held meanwhile.
    long long lineCost = 0;
    if (kHeapMeasurable) {
        const auto costOfFirst = [&](qsizetype count) {
            const long long heapBeforeCopy = heapInUse();
            TLogView copy;
            for (qsizetype i = 0; i < count; ++i)
                copy.AddLine(form->mLog->Line(i));
            copy.Flush();
            return heapInUse() - heapBeforeCopy;
        };
        lineCost = costOfFirst(form->mLog->blockCount()) - costOfFirst(linesBefore);
    }
    std::printf("soak: %d exchanges, %d unplug/replug cycles in %.1f s; %lld log lines added; threads %d -> %d, "
                "descriptors %d -> %d; heap in use %+lld bytes, the same lines alone %+lld bytes%s\n",
                exchanges, cycles, seconds, (long long)added, threadsBefore, threadCount(), fdsBefore,
                openDescriptors(), heapGrowth, lineCost, kHeapMeasurable ? "" : " (not measured under a sanitizer)");
    if (kHeapMeasurable) {
        // Allowance for the allocator's and the text layout's own variation (a few kilobytes
        // either way in practice), the same for 500 exchanges and for 10,000: a leak of
        // 64 bytes an exchange, or of one port channel or thread record a cycle, exceeds it in
        // the long form.
        constexpr long long kSlackBytes = 512 * 1024;
        EXPECT_LE(heapGrowth, lineCost + kSlackBytes)
            << "the session kept " << heapGrowth - lineCost << " bytes beyond its " << added << " log lines";
    }
}
