#pragma once
// The module's commands: each builds its request in the frame buffer, runs one
// exchange and writes the outcome into the log in words.

#include "ModuleLink.h"

#include <QLocale>

class TModuleCommands : public TModuleLink {
public:
    // Where the request texts come from (the window's edit boxes). Unset sources give
    // the window's initial texts.
    struct Inputs {
        std::function<QString()> NazwaPliku; // file name
        std::function<QString()> Dane;       // data for the file
        std::function<QString()> EE_Dane;    // data for the EEPROM
        std::function<QString()> LedyBuf;    // LED pattern
    };

    static const QString kDefaultNazwaPliku;
    static const QString kDefaultDane;
    static const QString kDefaultEE_Dane;
    static const QString kDefaultLedyBuf;

    TModuleCommands(TComPort& port, LogSink log, QWidget* owner = nullptr, Inputs inputs = {});

    void GetProgVer();
    void DiskFree();
    void Format();
    void GetStatus();
    void SetLed(bool red);
    void SPI(uint8_t action, const QString& actionName);
    void FileOpen(uint8_t modeCode, const QString& modeName);
    void FileClose();
    void FileWrite();
    void FileRead();
    void FileSize();
    void EE_GetSize();
    void EE_Read();
    void EE_Write();
    void TestSpeed();

    // Helpers; the locale is the user's unless one is given.
    static QString FormatByteSize(int64_t bytes, const QLocale& locale = QLocale());
    static QString PadText(const QString& text, QChar padChar, int minLength, bool atStart);
    // "yyyy.mm.dd hh:nn:ss" with the locale's time separator, or the invalid-date text.
    static QString FormatStamp(int year, int month, int day, int hour, int minute, int second,
                               const QLocale& locale = QLocale());
    static QString LocaleTimeSeparator(const QLocale& locale);
    // Bytes shown as text: each byte is the character of the same code; control
    // characters appear as \xNN and a backslash as \\ so the line stays one readable line.
    static QString BytesAsText(const uint8_t* data, int count);
    // The LED pattern as sent: 10 bytes, or 1 for a two-character text. `badAt` gets the
    // index of the first character that is no hexadecimal digit, or -1.
    static QByteArray LedPattern(const QString& text, int* badAt = nullptr);

private:
    void PutHeader(uint8_t code, int dataLength);
    // Logs the command line, checks the data fits, sends and returns the count received,
    // or -1 when the request was refused before sending.
    int SendText(uint8_t code, const QByteArray& prefix, const QByteArray& text, int replyLength);
    void Evaluate(int received, int replyLength, const std::function<void()>& decode = {});
    QString Input(const std::function<QString()>& source, const QString& fallback) const;

    Inputs FInputs;
};
