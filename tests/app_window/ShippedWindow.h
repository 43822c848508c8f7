#pragma once
// The main window as the program starts it on a first run (nothing of the user's is read),
// with its own port settings (reconnection on), on the simulated module as COM42.

#include "app/MainForm.h"
#include "comm/TComPort.h"
#include "SimPort.h"
#include "storage/TQvDataStorageXml.h"

#include <QLocale>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

struct ShippedWindow : ::testing::Test {
    QTemporaryDir settings;
    SimPort sp;
    std::unique_ptr<TMainForm> form;

    void SetUp() override
    {
        QLocale::setDefault(QLocale::c());
        GWspolnyXML->Resetuj(settings.filePath(QStringLiteral("sdtester.xml")));
        form = std::make_unique<TMainForm>();
        form->cp->setPortData(QStringLiteral("COM;%1").arg(SimPort::kCom));
    }
    void TearDown() override
    {
        form.reset();
        GWspolnyXML->Resetuj(QString());
    }

    QStringList logLines() const { return form->mLog->toPlainText().split('\n', Qt::SkipEmptyParts); }
};
