// The one fork handler of the library and this layer (see fork_guard.h).
#include "platform/fork_guard.h"

#include <pthread.h>

#include "fork_parts.h"
#include "platform/lasting.h"

namespace plat {
namespace {

// Never destroyed: a process may fork while it unloads the library.
struct ForkGate {
    std::mutex mutex;  // held from the fork's start to its end, and while the handler changes
    void (*library)(ForkStage) = nullptr;
};

ForkGate& Gate() { return Lasting<ForkGate>(); }

void Prepare() {
    ForkGate& gate = Gate();
    gate.mutex.lock();
    if (gate.library) gate.library(ForkStage::kPrepare);
    fork::DeviceHandles(ForkStage::kPrepare);
    fork::LockFiles(ForkStage::kPrepare);
    fork::TextFiles(ForkStage::kPrepare);
    fork::PipeSockets(ForkStage::kPrepare);
    fork::DebugSink(ForkStage::kPrepare);
    fork::Console(ForkStage::kPrepare);
    fork::Ui(ForkStage::kPrepare);
    fork::Clock(ForkStage::kPrepare);
}

// In the reverse order: in the child, the library forgets its part once this layer
// is whole again, and may use it.
void After(ForkStage stage) {
    ForkGate& gate = Gate();
    fork::Clock(stage);
    fork::Ui(stage);
    fork::Console(stage);
    fork::DebugSink(stage);
    fork::PipeSockets(stage);
    fork::TextFiles(stage);
    fork::LockFiles(stage);
    fork::DeviceHandles(stage);
    if (gate.library) gate.library(stage);
    gate.mutex.unlock();
}

void InParent() { After(ForkStage::kParent); }
void InChild() { After(ForkStage::kChild); }

}  // namespace

void SetLibraryForkHandler(void (*handler)(ForkStage stage)) {
    fork::Registration();
    ForkGate& gate = Gate();
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.library = handler;
}

namespace fork {

int Registration() {
    static const int registered = ::pthread_atfork(Prepare, InParent, InChild);
    return registered;
}

}  // namespace fork
}  // namespace plat
