#include "xml/qvXMLArena.h"

#include "xml/qvXML.h"

#include <mutex>
#include <new>

// Freed objects are marked unreachable for AddressSanitizer, so that a use after delete is
// still reported although the block's memory stays allocated.
#if defined(__SANITIZE_ADDRESS__)
#define QVXML_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QVXML_ASAN 1
#endif
#endif
#ifdef QVXML_ASAN
#include <sanitizer/asan_interface.h>
#define QVXML_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QVXML_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define QVXML_POISON(p, n) ((void)(p), (void)(n))
#define QVXML_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// The room in front of each object for its block pointer; a whole alignment unit, so the
// object behind it is aligned as operator new would align it.
constexpr std::size_t kPrefix = alignof(std::max_align_t);
constexpr std::size_t kMaxBlock = 64 * 1024;
constexpr int kSpareBlocks = 4;

constexpr std::size_t roundUp(std::size_t n)
{
    return (n + kPrefix - 1) & ~(kPrefix - 1);
}

} // namespace

struct alignas(std::max_align_t) TqvXMLArena::Block {
    std::size_t live; // objects in the block, plus one while the arena fills it
    std::size_t used;
    std::size_t capacity;

    unsigned char* Data() { return reinterpret_cast<unsigned char*>(this + 1); }
};

namespace {

// Emptied blocks are kept for the next load, so that loading a settings-sized document does
// not ask the heap for a block at all: a request of this size makes the heap sort out all of
// its small free pieces first, which cost more than the load saved. The store is shared by
// all threads and never destroyed, so that a document that outlives main() can still give
// its blocks back.
struct SpareBlocks {
    std::mutex lock;
    void* list[kSpareBlocks] = {};
    int count = 0;
};

SpareBlocks& spares()
{
    static SpareBlocks* s = new SpareBlocks;
    return *s;
}

} // namespace

TqvXMLArena::Block* TqvXMLArena::NewBlock(std::size_t need, std::size_t preferred)
{
    {
        SpareBlocks& s = spares();
        const std::lock_guard<std::mutex> guard(s.lock);
        for (int i = 0; i < s.count; ++i) {
            auto* b = static_cast<Block*>(s.list[i]);
            if (b->capacity >= need) {
                s.list[i] = s.list[--s.count];
                b->live = 1;
                b->used = 0;
                return b;
            }
        }
    }
    void* raw = ::operator new(sizeof(Block) + preferred);
    Block* b = new (raw) Block{1, 0, preferred};
    QVXML_POISON(b->Data(), b->capacity);
    return b;
}

TqvXMLArena::~TqvXMLArena()
{
    if (FBlock)
        Release(FBlock);
}

void* TqvXMLArena::Allocate(std::size_t size)
{
    const std::size_t need = kPrefix + roundUp(size);
    if (!FBlock || FBlock->capacity - FBlock->used < need) {
        while (FNextSize < need)
            FNextSize *= 2;
        Block* b = NewBlock(need, FNextSize);
        if (FBlock)
            Release(FBlock);
        FBlock = b;
        if (FNextSize < kMaxBlock)
            FNextSize *= 2;
    }
    unsigned char* at = FBlock->Data() + FBlock->used;
    QVXML_UNPOISON(at, need);
    FBlock->used += need;
    ++FBlock->live;
    *reinterpret_cast<Block**>(at) = FBlock;
    return at + kPrefix;
}

void* TqvXMLArena::AllocateSingle(std::size_t size)
{
    auto* at = static_cast<unsigned char*>(::operator new(kPrefix + size));
    *reinterpret_cast<Block**>(at) = nullptr;
    return at + kPrefix;
}

void TqvXMLArena::Free(void* p, std::size_t size) noexcept
{
    if (!p)
        return;
    unsigned char* at = static_cast<unsigned char*>(p) - kPrefix;
    Block* b = *reinterpret_cast<Block**>(at);
    if (!b) {
        ::operator delete(at);
        return;
    }
    QVXML_POISON(at, kPrefix + roundUp(size));
    Release(b);
}

void TqvXMLArena::Release(Block* b) noexcept
{
    if (--b->live == 0) {
        // every object in it has been marked freed, so the block stays marked as a whole
        {
            SpareBlocks& s = spares();
            const std::lock_guard<std::mutex> guard(s.lock);
            if (s.count < kSpareBlocks) {
                s.list[s.count++] = b;
                return;
            }
        }
        QVXML_UNPOISON(b->Data(), b->capacity);
        b->~Block();
        ::operator delete(static_cast<void*>(b));
    }
}

// ---------------------------------------------------------------------------------------

void* TqvXMLNode::operator new(std::size_t size)
{
    return TqvXMLArena::AllocateSingle(size);
}

void* TqvXMLNode::operator new(std::size_t size, TqvXMLArena& arena)
{
    return arena.Allocate(size);
}

void TqvXMLNode::operator delete(void* p, std::size_t size) noexcept
{
    TqvXMLArena::Free(p, size);
}

void TqvXMLNode::operator delete(void* p, TqvXMLArena&) noexcept
{
    // only when a constructor threw; the size is not known here and only matters for the
    // sanitizer's marking
    TqvXMLArena::Free(p, 0);
}

void* TqvXMLAttr::operator new(std::size_t size)
{
    return TqvXMLArena::AllocateSingle(size);
}

void* TqvXMLAttr::operator new(std::size_t size, TqvXMLArena& arena)
{
    return arena.Allocate(size);
}

void TqvXMLAttr::operator delete(void* p, std::size_t size) noexcept
{
    TqvXMLArena::Free(p, size);
}

void TqvXMLAttr::operator delete(void* p, TqvXMLArena&) noexcept
{
    TqvXMLArena::Free(p, 0);
}
