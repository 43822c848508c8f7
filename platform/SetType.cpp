/*
 * Keeps one table of set types, keyed by meta-type id, and converts sets to and from bracketed
 * identifier lists. A type has to be registered before FindSetType can return its description,
 * which SetToText and SetMaskFromText then take. Both work on a 32-bit mask with one bit per
 * ordinal, and the mutex guards only the table.
 */
#include "SetType.h"

#include <cstring>

#include <QMutex>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {
namespace {

struct Registry {
    QMutex mutex;
    // A node-based map: the pointers FindSetType hands out stay valid when later
    // registrations make the table grow.
    std::unordered_map<int, SetTypeInfo> types;
};

Registry& registry()
{
    static Registry r;
    return r;
}

} // namespace

void detail::registerSetType(QMetaType type, const SetTypeInfo& info)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    // emplace leaves an existing entry alone, so registering a type again changes nothing behind
    // pointers already handed out.
    r.types.emplace(type.id(), info);
}

const SetTypeInfo* FindSetType(QMetaType type)
{
    if (!type.isValid())
        return nullptr;
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    auto it = r.types.find(type.id());
    // Entries are never removed, so the pointer stays valid after the lock is released.
    return it == r.types.end() ? nullptr : &it->second;
}

bool SameAsciiNoCase(QStringView a, const char* b)
{
    const qsizetype n = qsizetype(std::strlen(b));
    if (a.size() != n)
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = char16_t(uchar(b[i]));
        if (x >= 'a' && x <= 'z')
            x -= 32;
        if (y >= 'a' && y <= 'z')
            y -= 32;
        if (x != y)
            return false;
    }
    return true;
}

bool EnumValueOf(const QMetaEnum& e, QStringView text, int& value)
{
    std::vector<std::pair<int, const char*>> keys;
    keys.reserve(size_t(e.keyCount()));
    for (int i = 0; i < e.keyCount(); ++i)
        keys.emplace_back(e.value(i), e.key(i));
    // Only the value is compared and the sort is stable, so identifiers sharing a value stay in
    // declaration order.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [v, k] : keys)
        if (SameAsciiNoCase(text, k)) {
            value = v;
            return true;
        }
    return false;
}

QString SetToText(const SetTypeInfo& info, const QVariant& value)
{
    const uint32_t mask = info.toMask(value);
    QString s = QStringLiteral("[");
    bool first = true;
    for (int i = 0; i < 32; ++i) {
        if (!(mask & (uint32_t(1) << i)))
            continue;
        // A bit without an identifier is left out of the text, so such a member does not survive a
        // round trip.
        const char* key = info.element.valueToKey(i);
        if (!key)
            continue;
        if (!first)
            s += u',';
        s += QLatin1StringView(key);
        first = false;
    }
    s += u']';
    return s;
}

uint32_t SetMaskFromText(const SetTypeInfo& info, QStringView text)
{
    const auto sep = [](QChar c) { return c == u' ' || c == u',' || c == u'[' || c == u']'; };
    uint32_t mask = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && sep(text[i]))
            ++i;
        const qsizetype from = i;
        while (i < n && !sep(text[i]))
            ++i;
        int v = 0;
        // i equals from when only separators were left, as after the "]" of "[a,b]". The range
        // check keeps the shift defined: a value below 0 or above 31 has no bit.
        if (i > from && EnumValueOf(info.element, text.mid(from, i - from), v) && v >= 0 && v < 32)
            mask |= uint32_t(1) << v;
    }
    return mask;
}

} // namespace platform
