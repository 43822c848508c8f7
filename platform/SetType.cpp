#include "SetType.h"

#include <QHash>
#include <QMutex>

namespace platform {
namespace {

struct Registry {
    QMutex mutex;
    QHash<int, SetTypeInfo> types;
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
    r.types.insert(type.id(), info);
}

const SetTypeInfo* FindSetType(QMetaType type)
{
    if (!type.isValid())
        return nullptr;
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    auto it = r.types.constFind(type.id());
    // Entries are never removed, so the pointer stays valid after the lock is released.
    return it == r.types.constEnd() ? nullptr : &it.value();
}

} // namespace platform
