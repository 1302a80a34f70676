// An object made on first use and never destroyed, for state that the library may
// still use while a process exits or unloads it. It lies in static storage, not on
// the heap, so that a process that unloads the library is left with no allocation
// of it. Each type has one object: give each use a type of its own.
#pragma once

#include <new>

namespace plat {

template <class T>
T& Lasting() {
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* object = ::new (static_cast<void*>(storage)) T();
    return *object;
}

}  // namespace plat
