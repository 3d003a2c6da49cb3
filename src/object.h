// Interface objects: a heap record whose first members point to function tables. An
// interface pointer is the address of one of those members; its record lies that many
// pointers before it. One reference count serves every interface of the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// Object from the interface pointer of its member at byte offset memberOffset.
template <class Object>
Object* objectFrom(void* self, size_t memberOffset) {
    return reinterpret_cast<Object*>(static_cast<char*>(self) - memberOffset);
}

// A new record from malloc with every member zero but the first, its table pointer,
// which the caller sets next; null when malloc fails. Whatever members are added, none is
// left to the heap. (Clearing the whole block straight after malloc would be compiled
// into a call of calloc, which the module otherwise never makes.)
template <class Object>
Object* objectAllocate() {
    static_assert(std::is_standard_layout_v<Object>);
    auto* object = static_cast<Object*>(std::malloc(sizeof(Object)));
    if (object) {
        constexpr size_t table = sizeof(void*);
        std::memset(reinterpret_cast<char*>(object) + table, 0, sizeof(Object) - table);
    }
    return object;
}

// Atomic, so that a host may add and drop references from two threads.
inline uint32_t refCountAdd(uint32_t* count) { return __atomic_add_fetch(count, 1u, __ATOMIC_RELAXED); }
// Acquire-release so that the thread that frees sees every other thread's last writes.
inline uint32_t refCountDrop(uint32_t* count) { return __atomic_sub_fetch(count, 1u, __ATOMIC_ACQ_REL); }
