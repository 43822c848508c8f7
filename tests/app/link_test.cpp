/*
 * Runs a command link against a simulated module over an open port and checks the bytes sent, the
 * reply taken and the lines logged. A test first gives the simulator a responder or a fault, then
 * either fills the link's buffer and calls Transaction, or calls a named command that builds its
 * own frame. Transaction by itself logs the Tx and Rx lines; a named command puts its call line
 * before them and the meaning of the status after them.
 */
#include "app/ModuleCommands.h"
#include "QtPrint.h"
#include "SimPort.h"
#include "platform/GuiThread.h"

#include <gtest/gtest.h>

namespace {

struct LinkFixture : ::testing::Test {
    SimPort sp;
    QStringList log;
    // Declared last because its initialiser takes the port, and its callback writes to the log;
    // both must outlive it.
    TModuleCommands link{sp.port, [this](const QString& line) { log << line; }};

    void SetUp() override { ASSERT_TRUE(sp.open()) << sp.port.LastErrTekst().toStdString(); }

    // Stores no length, so the caller has to pass the same byte count to Transaction.
    void putFrame(std::initializer_list<uint8_t> bytes)
    {
        std::copy(bytes.begin(), bytes.end(), link.Buf());
    }
};

} // namespace

TEST_F(LinkFixture, Link_FullExchangeLogsBothFrames)
{
    putFrame({0x5A, 0x04, 0x00, 0x00});
    sp.sim.setResponder([](const sdsim::Bytes&) { return sdsim::Bytes{0xDA, 0x00, 0x81}; });
    EXPECT_EQ(link.Transaction(4, 3, false).Received, 3);
    EXPECT_EQ(log, QStringList({"Tx: 0x5A 0x04 0x00 0x00", "Rx: 0xDA 0x00 0x81"}));
    EXPECT_EQ(sp.sim.requests().size(), 1u);
}

TEST_F(LinkFixture, Link_ErrorReplyEndsTheWaitAfterTwoBytes)
{
    // The error reply is followed by more bytes, one every 30 ms: an exchange that did
    // not stop after DA 03 would collect them before its time limit.
    sp.sim.setResponder([](const sdsim::Bytes&) { return sdsim::Bytes{0xDA, 0x03, 1, 2, 3, 4, 5}; });
    sp.sim.setFault({sdsim::Fault::Slow, 1, 30});
    putFrame({0x5A, 0x01, 0x00, 0x00});
    // Seven bytes are asked for and seven are on offer, so a count of 2 can come only from the
    // non-zero status.
    EXPECT_EQ(link.Transaction(4, 7, false).Received, 2);
    EXPECT_EQ(log.last(), "Rx: 0xDA 0x03");
}

TEST_F(LinkFixture, Link_OkStatusAloneWaitsForTheLimit)
{
    // One byte short of the full status reply, yet the zero status is still reported as OK.
    sp.sim.setResponder([](const sdsim::Bytes&) { return sdsim::Bytes{0xDA, 0x00}; });
    link.GetStatus();
    EXPECT_EQ(log, QStringList({"--GetStatus()", "Tx: 0x5A 0x04 0x00 0x00", "Rx: 0xDA 0x00", "Odp: OK"}));
}

TEST_F(LinkFixture, Link_OverlongReplyIsReturnedWhole)
{
    // Four extra 0xEE bytes follow the normal three-byte reply, which makes it invalid in spite of
    // its zero status.
    sp.sim.setFault({sdsim::Fault::Long, 4});
    link.GetStatus();
    ASSERT_EQ(log.size(), 4);
    EXPECT_EQ(log[2], "Rx: 0xDA 0x00 0x01 0xEE 0xEE 0xEE 0xEE");
    EXPECT_EQ(log[3], "Nieprawidłowa odpowiedź!!!");
}

TEST_F(LinkFixture, Link_LongFrameIsSentWholeButLoggedToHundredBytes)
{
    uint8_t* buf = link.Buf();
    buf[0] = 0x5A;
    buf[1] = 0x14;
    // The data length goes low byte first: 146 + 0 * 256, and with the four header bytes the frame
    // is 150.
    buf[2] = 146;
    buf[3] = 0;
    // Byte 99 becomes 'a' + 99 % 26 = 'a' + 21, which is 0x76.
    for (int i = 4; i < 150; ++i)
        buf[i] = uint8_t('a' + i % 26);
    const QString shown = link.BufToHex(150);
    link.Transaction(150, 2, false);
    const auto requests = sp.sim.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].size(), 150u);
    EXPECT_EQ(log[0].count(QLatin1String("0x")), 100);
    EXPECT_EQ(log[0], "Tx: " + shown);
    EXPECT_TRUE(shown.endsWith("0x76")); // byte 99 (v) of the frame is the last one shown
}

TEST_F(LinkFixture, Link_ReceiveStopsAtTheBufferSize)
{
    sp.sim.setResponder([](const sdsim::Bytes&) { return sdsim::Bytes(12000, 0x00); });
    // Both the 20000 bytes asked for and the 12000 sent exceed the buffer, so its size is what
    // ends the wait.
    putFrame({0x5A, 0x01, 0x00, 0x00});
    EXPECT_EQ(link.Transaction(4, 20000, false).Received, TModuleLink::kBufSize);
}

TEST_F(LinkFixture, Link_SplitAndSlowRepliesAreCollected)
{
    for (auto kind : {sdsim::Fault::Split, sdsim::Fault::Slow}) {
        log.clear();
        sp.sim.setFault({kind, 1, 10});
        link.GetProgVer();
        ASSERT_GE(log.size(), 4);
        EXPECT_EQ(log[3], "Odp: OK") << int(kind);
    }
}

// A call made while an exchange waits (here from the simulator's thread, run by the exchange's
// own wait) is refused at once, and leaves what the exchange under way sent and took alone.
TEST_F(LinkFixture, Link_CallDuringAnExchangeIsRefusedAndLeavesItAlone)
{
    TCommandResult inner;
    bool called = false;
    sp.sim.setResponder([&](const sdsim::Bytes&) {
        // The flag keeps a nested call that did reach the simulator from nesting again.
        if (!called) {
            called = true;
            // The reply is still held back here, so the outer exchange is certainly waiting when
            // this call arrives.
            platform::RunOnGuiThread([&] { inner = link.GetStatus(); });
        }
        return sdsim::Bytes{0xDA, 0x00, 0x81};
    });
    const TCommandResult outer = link.GetStatus();
    ASSERT_TRUE(called);
    // The explicit length is needed because the frame contains zero bytes, at which a plain C
    // string would end.
    EXPECT_EQ(outer.Sent, QByteArray("\x5A\x04\x00\x00", 4));
    EXPECT_EQ(outer.Received, QByteArray("\xDA\x00\x81", 3));
    EXPECT_TRUE(outer.Complete);
    EXPECT_TRUE(inner.Sent.isEmpty());
    EXPECT_TRUE(inner.Received.isEmpty());
    EXPECT_FALSE(inner.PortClosed);
    EXPECT_EQ(sp.sim.requests().size(), 1u);
}

TEST(Link_ClosedPort, NothingIsSentAndTheBoxIsShown)
{
    SimPort sp;
    QStringList log;
    TModuleCommands link(sp.port, [&](const QString& l) { log << l; });
    link.Format();
    // There is no Tx or Rx line, since the exchange gives up before a frame is logged.
    EXPECT_EQ(log, QStringList({"--Format()", "UWAGA! Ta operacja może chwilkę potrwać!!!", "Nieprawidłowa odpowiedź!!!"}));
    EXPECT_EQ(sp.boxes, QStringList({"Błąd|Port zamknięty!"}));
    EXPECT_TRUE(sp.sim.requests().empty());
}

TEST(Link_Texts, StatusAndHex)
{
    // Codes 0 to 4 have their own texts; the others are shown as two upper-case hex digits, so 5
    // gives 05.
    const struct { uint8_t code; const char* text; } cases[] = {
        {0, "Odp: OK"}, {1, "Odp: Nieprawidłowe parametry"}, {2, "Odp: Błąd"}, {3, "Odp: Nie ma karty"},
        {4, "Odp: Plik nie otwarty"}, {5, "Odp: 05"}, {0x1F, "Odp: 1F"}, {255, "Odp: FF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TModuleLink::StatusText(c.code), QString::fromUtf8(c.text));
}
