#pragma once
// Shared blocks for the nodes and attributes the reader makes.
//
// A document read from a file holds thousands of small objects; taking each from the heap on
// its own made allocating and freeing them the larger part of a load. The reader carves
// them out of blocks instead. The tree's ownership stays as it is: every object is freed on
// its own by delete, at any time, in any order. A block counts the objects still living in
// it and is given back when the last of them is deleted; the space of a deleted object is
// not reused meanwhile (a document edited after loading takes its new objects from the heap).
//
// Every object carries, just in front of itself, the block it lives in, or null for an
// object taken from the heap on its own, so that delete knows where it goes back to.

#include <cstddef>

class TqvXMLArena {
public:
    TqvXMLArena() = default;
    // Lets go of the block being filled; it lives on while objects in it do.
    ~TqvXMLArena();
    TqvXMLArena(const TqvXMLArena&) = delete;
    TqvXMLArena& operator=(const TqvXMLArena&) = delete;

    void* Allocate(std::size_t size);
    // Room for one object outside any block.
    static void* AllocateSingle(std::size_t size);
    // Gives back an object of either kind.
    static void Free(void* p, std::size_t size) noexcept;

private:
    struct Block;
    static Block* NewBlock(std::size_t need, std::size_t preferred);
    static void Release(Block* b) noexcept;

    Block* FBlock = nullptr;
    std::size_t FNextSize = 8 * 1024;
};
