// Interlocked operations on 32-bit values shared between threads, DPCs, timer
// callbacks and interrupt service routines. Each is one sequentially consistent
// atomic operation, allowed at any level. Values are plain 32-bit variables
// (int32_t or uint32_t, naturally aligned), as driver state usually declares them.
#pragma once

#include <cstdint>
#include <type_traits>

namespace kx {

template <class T>
concept Interlocked32 = std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t>;

// Each returns the resulting value.
template <Interlocked32 T>
T InterlockedIncrement(volatile T* target) { return __atomic_add_fetch(target, T{1}, __ATOMIC_SEQ_CST); }
template <Interlocked32 T>
T InterlockedDecrement(volatile T* target) { return __atomic_sub_fetch(target, T{1}, __ATOMIC_SEQ_CST); }
template <Interlocked32 T>
T InterlockedAdd(volatile T* target, std::type_identity_t<T> value) { return __atomic_add_fetch(target, value, __ATOMIC_SEQ_CST); }

// Each returns the previous value.
template <Interlocked32 T>
T InterlockedExchange(volatile T* target, std::type_identity_t<T> value) { return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST); }
template <Interlocked32 T>
T InterlockedExchangeAdd(volatile T* target, std::type_identity_t<T> value) { return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST); }
template <Interlocked32 T>
T InterlockedOr(volatile T* target, std::type_identity_t<T> value) { return __atomic_fetch_or(target, value, __ATOMIC_SEQ_CST); }
template <Interlocked32 T>
T InterlockedAnd(volatile T* target, std::type_identity_t<T> value) { return __atomic_fetch_and(target, value, __ATOMIC_SEQ_CST); }
// Stores `exchange` when *target equals `comparand`; returns the previous value.
template <Interlocked32 T>
T InterlockedCompareExchange(volatile T* target, std::type_identity_t<T> exchange, std::type_identity_t<T> comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

// An atomic read of a shared 32-bit value.
template <Interlocked32 T>
T InterlockedRead(const volatile T* target) { return __atomic_load_n(target, __ATOMIC_SEQ_CST); }

}  // namespace kx
