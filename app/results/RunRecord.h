#pragma once
// What is kept of one sequence run: the run, its port, its sequence, the module it met and
// every step with its decoded values. Plain data, shared by the recorder, the stores, the
// spool and the tools that read records back.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <cstdint>

namespace results {

enum class TVerdict { Passed, Failed, Stopped, Error };

// "passed", "failed", "stopped", "error"; an unknown text gives false.
QString VerdictName(TVerdict v);
bool VerdictFromName(const QString& name, TVerdict& v);
// The verdict as the user reads it: "zaliczony", "niezaliczony", "przerwany", "błąd".
QString VerdictWord(TVerdict v);
// Either form, the stored name or the Polish word (in any case); an unknown text gives false.
bool VerdictFromWord(const QString& text, TVerdict& v);

// One decoded value: a number (qlonglong or double) or a text.
struct TValue {
    QString Name;
    QVariant Value;
};

struct TStepRecord {
    int Count = 0;        // the step's number in the run, from 1
    int Line = 0;
    QString Text;         // the step as written, without its comment
    QString Command;      // "GetStatus", ...; "pause" or "wait-module" for those steps
    int Status = -1;      // the status byte, -1 when none came
    bool Passed = false;
    int64_t RoundTripUs = 0;
    int64_t AtMs = 0;     // when the step ended, from the run's start
    QString Failure;      // why it failed
    QList<TValue> Values;
};

struct TRunRecord {
    QString Id;               // unique across stations (a UUID)
    int64_t StartMs = 0;      // UTC, milliseconds since 1970
    int64_t EndMs = -1;       // -1: the run has not ended (or its process died)
    bool Ended = false;
    TVerdict Verdict = TVerdict::Stopped;
    QString Reason;           // for an error: why the run could not go on
    QString Host, Login, ProgramVersion;
    QString Port;             // short name (COM5, USB [..])
    QString PortSettings;     // the port's settings text
    QString PortSerial, PortDescription; // a converter's
    QString SequenceName;     // the file name
    QString SequenceSha256;   // lower-case hex of the file's bytes
    QByteArray SequenceText;
    bool HasIdentity = false; // the run made a GetProgVer that answered
    int ProgramId = 0, ModuleVersion = 0;
    QString ModuleStamp;
    QString Unit;

    // Filled by the stores when read back.
    int Steps = 0, Failures = 0;
    // The verdict shown: an unfinished run is a stopped one.
    TVerdict ShownVerdict() const { return Ended ? Verdict : TVerdict::Stopped; }
};

// Lower-case hex SHA-256 of the bytes.
QString Sha256Hex(const QByteArray& bytes);

} // namespace results
