#pragma once
// A log view of the test's own, with the message boxes it would show collected as
// "caption|text" instead of shown.

#include "app/LogView.h"
#include "platform/MessageBox.h"

#include <QAction>
#include <QMenu>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

struct LogFixture : ::testing::Test {
    std::unique_ptr<TLogView> log = std::make_unique<TLogView>();
    QStringList boxes;
    platform::MessageBoxHandler previousBox;

    void SetUp() override
    {
        previousBox = platform::SetMessageBoxHandler(
            [this](const platform::MessageBoxRequest& r) { boxes << (r.caption + QLatin1Char('|') + r.text); });
    }
    void TearDown() override
    {
        log.reset();
        platform::SetMessageBoxHandler(previousBox);
    }

    // The context menu's item with this text, or null.
    static QAction* item(QMenu& menu, const QString& text)
    {
        for (QAction* a : menu.actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
};
