/*
 * Builds a simulated board, loads the driver, adds one device over it and opens one file, then
 * sends Plug and Play and I/O requests straight to the device's dispatch routine, with this
 * process as the caller. Each request's completion sink fills an Outcome or marks a PendingCall.
 * started_ is set only by a successful start and cleared by stop or removal; it decides whether
 * Step runs ticks and listed passes. Teardown removes the device if no test did, deletes it,
 * unloads the driver, then releases the physical device and stops the board it was built over.
 */
#include "driver_harness.h"

#include <cstring>

#include "driver_factory.h"

namespace vexa {

int32_t Outcome::Word(size_t k) const {
    int32_t value = 0;
    // Word k is bytes 4k to 4k+3, so Word(1) needs at least 8 bytes of output; a shorter buffer
    // yields 0 instead of a read past the end.
    if (out.size() >= 4 * (k + 1)) std::memcpy(&value, out.data() + 4 * k, 4);
    return value;
}

DriverHarness::DriverHarness(std::unique_ptr<board::SimBoard> board, Clocking clocking)
    : board_(std::move(board)), scope_(&process_), clocking_(clocking) {
    kx::SetTraceCapture(true);  // the tests read the driver's trace
    // Manual cycles are set before the board starts, so it never runs a cycle by itself.
    if (Stepped()) board_->SetManualCycles(true);
    board_->Start();
    physical_ = std::make_unique<kx::PhysicalDevice>(*board_);
    driver_ = CreateVexaKORDDriver();
    driver_->DriverEntry("");
    driver_->AddDevice(*physical_);
    device_ = static_cast<VexaKORDDevice*>(physical_->AttachedDevice());
    if (Stepped()) Peer().SetSteppedByTest(true);  // before any start, so no pass is under way
    file_ = OpenFile();
}

void DriverHarness::Step(unsigned count) {
    VexaKORDDeviceTestPeer peer(*device_);
    for (unsigned i = 0; i < count; ++i) {
        board_->RunCycles(1);
        // Before a successful start, a step is only a firmware cycle.
        if (!started_) continue;
        // The second argument selects interrupt order, used whenever the device is not polling.
        peer.RunTicks(1, !peer.PollingMode());
        peer.RunListedPass();
    }
}

bool DriverHarness::Until(const std::function<bool()>& done, unsigned steps) {
    if (Stepped()) {
        for (unsigned i = 0; i < steps; ++i) {
            if (done()) return true;
            Step();
        }
        // A last check follows the final step, so a condition that step brings about still counts:
        // with steps = 1 it is check, step, check.
        return done();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

DriverHarness::~DriverHarness() {
    // Removal dispatches through device_, so it has to come before the delete.
    if (!removed_) Remove();
    delete device_;
    driver_->Unload();
    physical_.reset();
    board_->Stop();
}

std::unique_ptr<kx::FileObject> DriverHarness::OpenFile() {
    auto file = std::make_unique<kx::FileObject>(&process_);
    kx::Request create(kx::MajorFunction::Create);
    create.SetFileObject(file.get());
    create.SetRequestor(&process_);
    device_->Dispatch(create);
    return file;
}

kx::NTSTATUS DriverHarness::Pnp(uint8_t minor, const kx::ResourceList* raw, const kx::ResourceList* translated) {
    kx::Request request(kx::MajorFunction::Pnp, minor);
    request.SetResources(raw, translated);
    return device_->Dispatch(request);
}

kx::NTSTATUS DriverHarness::Start() {
    const kx::ResourceList raw = physical_->RawResources();
    const kx::ResourceList translated = physical_->TranslatedResources();
    return StartWith(raw, translated);
}

kx::NTSTATUS DriverHarness::StartWith(const kx::ResourceList& raw, const kx::ResourceList& translated) {
    const kx::NTSTATUS status = Pnp(kx::PNP_START_DEVICE, &raw, &translated);
    // A failed start leaves started_ false.
    started_ = kx::NT_SUCCESS(status);
    return status;
}

kx::NTSTATUS DriverHarness::Stop() {
    started_ = false;
    return Pnp(kx::PNP_STOP_DEVICE, nullptr, nullptr);
}

kx::NTSTATUS DriverHarness::Remove() {
    removed_ = true;
    started_ = false;
    return Pnp(kx::PNP_REMOVE_DEVICE, nullptr, nullptr);
}

Outcome DriverHarness::RawIoctl(uint32_t code, const void* input, uint32_t inLength, uint32_t outLength) {
    Outcome outcome;
    kx::Request request(kx::MajorFunction::DeviceControl);
    request.SetFileObject(file_.get());
    request.SetRequestor(&process_);
    request.SetDeviceControl(code, input, inLength, outLength);
    // The sink holds outcome by reference; that is sound only because the request never outlives
    // this call, with any uncompleted one cancelled below.
    request.SetCompletionSink([&outcome](kx::Request& r) {
        outcome.completed = true;
        outcome.status = r.IoStatus.Status;
        outcome.information = r.IoStatus.Information;
        const auto* buffer = static_cast<const uint8_t*>(r.SystemBuffer());
        // Copies no more than the output length: Information 12 with an 8-byte output keeps 8
        // bytes.
        const size_t n = std::min<size_t>(r.IoStatus.Information, r.OutputLength());
        if (buffer != nullptr) outcome.out.assign(buffer, buffer + n);
    });
    outcome.dispatch = device_->Dispatch(request);
    if (!outcome.completed) request.Cancel();  // never leave a request behind
    return outcome;
}

Outcome DriverHarness::Ioctl(uint32_t code, const std::vector<DF_SLOT>& slots, uint32_t outLength) {
    return RawIoctl(code, slots.data(), static_cast<uint32_t>(slots.size() * sizeof(DF_SLOT)), outLength);
}

std::unique_ptr<PendingCall> DriverHarness::Begin(const std::vector<DF_SLOT>& slots, uint32_t outLength,
                                                  kx::FileObject& file) {
    auto call = std::make_unique<PendingCall>(kx::MajorFunction::DeviceControl);
    call->request.SetFileObject(&file);
    call->request.SetRequestor(&process_);
    call->request.SetDeviceControl(IOCTL_VEXAKORD_REQUEST, slots.data(),
                                   static_cast<uint32_t>(slots.size() * sizeof(DF_SLOT)), outLength);
    PendingCall* raw = call.get();
    call->harness = this;
    // The PendingCall lives on the heap, so this pointer stays valid after the unique_ptr moves to
    // the caller, for as long as the caller holds it.
    call->request.SetCompletionSink([raw](kx::Request&) { raw->completed = true; });
    call->dispatch = device_->Dispatch(call->request);
    return call;
}

Outcome DriverHarness::ReadWrite(kx::MajorFunction major, uint32_t length) {
    Outcome outcome;
    kx::Request request(major);
    request.SetFileObject(file_.get());
    // The 0xAB fill is sent only on writes; a read passes just its length.
    std::vector<uint8_t> data(length, 0xAB);
    if (major == kx::MajorFunction::Read) request.SetRead(length);
    else request.SetWrite(data.data(), length);
    request.SetCompletionSink([&outcome](kx::Request& r) {
        outcome.completed = true;
        outcome.status = r.IoStatus.Status;
        outcome.information = r.IoStatus.Information;
    });
    outcome.dispatch = device_->Dispatch(request);
    return outcome;
}

void DriverHarness::CleanUp(kx::FileObject& file) {
    kx::Request request(kx::MajorFunction::Cleanup);
    request.SetFileObject(&file);
    device_->Dispatch(request);
}

uint32_t DriverHarness::BusAddress(unsigned index) const {
    unsigned memory = 0;
    for (const kx::BusResource& r : board_->Resources()) {
        if (r.kind != kx::ResourceKind::Memory) continue;
        // Only memory resources are counted: index 1 is the second memory window, whatever other
        // resources lie between; 0 when there are fewer.
        if (memory++ == index) return r.busAddress;
    }
    return 0;
}

size_t CountTrace(const std::string& fragment) {
    size_t n = 0;
    // Counts lines, not occurrences: a line holding the fragment twice counts once.
    for (const std::string& text : kx::CapturedTraceTexts())
        if (text.find(fragment) != std::string::npos) ++n;
    return n;
}

}  // namespace vexa
