#pragma once
#include <QString>

#include <stdexcept>

// A value could not be converted to the type asked for (the one exception the components
// raise of their own, see TComPort::AssignTo).
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message)
    {
    }
    const QString& Message() const { return message_; }

private:
    QString message_;
};
