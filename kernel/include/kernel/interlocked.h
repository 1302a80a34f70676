// Interlocked operations on 32-bit values shared between threads, DPCs, timer
// callbacks and interrupt service routines. Each is one sequentially consistent
// atomic operation, allowed at any level. Values are plain 32-bit variables
// (naturally aligned), as driver state usually declares them.
#pragma once

#include <cstdint>

namespace kx {

// Each returns the resulting value.
inline int32_t InterlockedIncrement(volatile int32_t* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline int32_t InterlockedDecrement(volatile int32_t* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline int32_t InterlockedAdd(volatile int32_t* target, int32_t value) { return __atomic_add_fetch(target, value, __ATOMIC_SEQ_CST); }

// Each returns the previous value.
inline int32_t InterlockedExchange(volatile int32_t* target, int32_t value) { return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST); }
inline int32_t InterlockedExchangeAdd(volatile int32_t* target, int32_t value) { return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST); }
inline int32_t InterlockedOr(volatile int32_t* target, int32_t value) { return __atomic_fetch_or(target, value, __ATOMIC_SEQ_CST); }
inline int32_t InterlockedAnd(volatile int32_t* target, int32_t value) { return __atomic_fetch_and(target, value, __ATOMIC_SEQ_CST); }
// Stores `exchange` when *target equals `comparand`; returns the previous value.
inline int32_t InterlockedCompareExchange(volatile int32_t* target, int32_t exchange, int32_t comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

// The same on unsigned 32-bit values.
inline uint32_t InterlockedIncrement(volatile uint32_t* target) { return __atomic_add_fetch(target, 1u, __ATOMIC_SEQ_CST); }
inline uint32_t InterlockedDecrement(volatile uint32_t* target) { return __atomic_sub_fetch(target, 1u, __ATOMIC_SEQ_CST); }
inline uint32_t InterlockedAdd(volatile uint32_t* target, uint32_t value) { return __atomic_add_fetch(target, value, __ATOMIC_SEQ_CST); }
inline uint32_t InterlockedExchange(volatile uint32_t* target, uint32_t value) { return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST); }
inline uint32_t InterlockedExchangeAdd(volatile uint32_t* target, uint32_t value) { return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST); }
inline uint32_t InterlockedOr(volatile uint32_t* target, uint32_t value) { return __atomic_fetch_or(target, value, __ATOMIC_SEQ_CST); }
inline uint32_t InterlockedAnd(volatile uint32_t* target, uint32_t value) { return __atomic_fetch_and(target, value, __ATOMIC_SEQ_CST); }
inline uint32_t InterlockedCompareExchange(volatile uint32_t* target, uint32_t exchange, uint32_t comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

// An atomic read of a shared 32-bit value.
inline int32_t InterlockedRead(const volatile int32_t* target) { return __atomic_load_n(target, __ATOMIC_SEQ_CST); }
inline uint32_t InterlockedRead(const volatile uint32_t* target) { return __atomic_load_n(target, __ATOMIC_SEQ_CST); }

}  // namespace kx
