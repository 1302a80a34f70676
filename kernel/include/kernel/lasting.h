// An object made on first use and never destroyed, for the kernel's services that a
// thread may still use while the process exits (a trace line, a freed block, a timer
// or DPC that runs late). It lies in static storage, so that nothing of it is left
// on the heap at exit. Each type has one object: give each use a type of its own.
#pragma once

#include <new>

namespace kx {

template <class T>
T& Lasting() {
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* object = ::new (static_cast<void*>(storage)) T();
    return *object;
}

}  // namespace kx
