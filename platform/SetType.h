#pragma once
#include <QMetaEnum>
#include <QMetaType>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <cstdint>
#include <initializer_list>

namespace platform {

// A set of the members of an enumeration, as a bit per ordinal value (0 to 31).
// Published set properties use it, so code that walks properties by reflection can
// store a set as the identifiers of its members (see RegisterSetType).
template <class E>
class TSet {
public:
    using Element = E;

    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> members)
    {
        for (E m : members)
            bits_ |= bit(m);
    }
    static constexpr TSet fromMask(uint32_t mask)
    {
        TSet s;
        s.bits_ = mask;
        return s;
    }

    constexpr uint32_t mask() const { return bits_; }
    constexpr bool contains(E m) const { return (bits_ & bit(m)) != 0; }
    constexpr bool isEmpty() const { return bits_ == 0; }
    constexpr void include(E m) { bits_ |= bit(m); }
    constexpr void exclude(E m) { bits_ &= ~bit(m); }

    constexpr TSet operator+(TSet o) const { return fromMask(bits_ | o.bits_); }
    constexpr TSet operator*(TSet o) const { return fromMask(bits_ & o.bits_); }
    constexpr TSet operator-(TSet o) const { return fromMask(bits_ & ~o.bits_); }
    constexpr bool operator==(const TSet&) const = default;

private:
    static constexpr uint32_t bit(E m)
    {
        const auto ordinal = static_cast<long long>(m);
        return (ordinal >= 0 && ordinal < 32) ? (uint32_t(1) << ordinal) : 0;
    }
    uint32_t bits_ = 0;
};

// What reflection needs to know of a set type: the element enumeration (its identifiers
// by ordinal value) and the conversions between a QVariant holding the set and its mask.
struct SetTypeInfo {
    QMetaEnum element;
    uint32_t (*toMask)(const QVariant& value) = nullptr;
    QVariant (*fromMask)(uint32_t mask) = nullptr;
};

namespace detail {
void registerSetType(QMetaType type, const SetTypeInfo& info);
}

// Makes TSet<E> known to reflection; E must be a Q_ENUM. Safe to call more than once.
template <class E>
void RegisterSetType()
{
    SetTypeInfo info;
    info.element = QMetaEnum::fromType<E>();
    info.toMask = [](const QVariant& v) { return v.value<TSet<E>>().mask(); };
    info.fromMask = [](uint32_t m) { return QVariant::fromValue(TSet<E>::fromMask(m)); };
    detail::registerSetType(QMetaType::fromType<TSet<E>>(), info);
}

// The set description of a property type, or nullptr when it is not a registered set.
const SetTypeInfo* FindSetType(QMetaType type);

// Whether a equals the ASCII text b with the case of ASCII letters ignored (identifiers of
// published enumerations, "True"/"False").
bool SameAsciiNoCase(QStringView a, const char* b);

// The value of the enumerator whose identifier equals text, ASCII case ignored; values are
// tried from the lowest to the highest, so of two identifiers of one value the first declared wins.
bool EnumValueOf(const QMetaEnum& e, QStringView text, int& value);

// A set as its text form, "[a,b]": the identifiers of its members in ordinal order.
QString SetToText(const SetTypeInfo& info, const QVariant& value);
// The mask of a set text: identifiers separated by blanks, commas or brackets; unknown
// words are skipped.
uint32_t SetMaskFromText(const SetTypeInfo& info, QStringView text);

} // namespace platform
