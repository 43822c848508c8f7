#pragma once
#include <QString>

#include <stdexcept>

// A value could not be converted to the type asked for: a floating-point text that does not
// parse (object serialization, property paths) or a port's settings copied to an object of
// another kind (TComPort::AssignTo). It is the one exception the components raise.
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
