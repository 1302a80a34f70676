// The Plug and Play device base, the physical device and the driver base.
#include <gtest/gtest.h>

#include "bugcheck_recorder.h"
#include "fake_bus.h"
#include "kernel/kernel.h"

using namespace kx;

namespace {

// A device that maps its first memory window at start and records what it was called for.
class TestDevice : public PnpDevice {
public:
    // Each unit gets its own name, for example unit 3 becomes "VQADevice3", along with the
    // buffered-I/O and power-pageable flags and the {TEST-CLASS} interface class.
    TestDevice(PhysicalDevice& pdo, unsigned unit)
        : PnpDevice(pdo, DeviceProperties{"VQADevice" + std::to_string(unit), FILE_DEVICE_UNKNOWN, 0,
                                          DO_BUFFERED_IO | DO_POWER_PAGABLE, "{TEST-CLASS}"}) {}
    std::vector<std::string> calls;
    MemoryRange window;

protected:
    NTSTATUS Create(Request& request) override {
        calls.push_back("Create");
        return request.Complete(STATUS_SUCCESS);
    }
    // OnStartDevice maps memory window 0 from the request's resource lists and returns the
    // window's Initialize status as the start's result.
    NTSTATUS OnStartDevice(Request& request) override {
        calls.push_back("Start");
        request.IoStatus.Information = 0;
        return window.Initialize(request.RawResources(), request.TranslatedResources(), 0);
    }
    // Stop and Remove both invalidate the window, so the mapping made at start is dropped
    // whichever of them comes first.
    NTSTATUS OnStopDevice(Request&) override {
        calls.push_back("Stop");
        window.Invalidate();
        return STATUS_SUCCESS;
    }
    NTSTATUS OnRemoveDevice(Request&) override {
        calls.push_back("Remove");
        window.Invalidate();
        return STATUS_SUCCESS;
    }
    NTSTATUS OnDevicePowerUp(Request&) override {
        calls.push_back("PowerUp");
        return STATUS_SUCCESS;
    }
};

class TestDriver : public DriverBase {
public:
    // A failed nothrow new reports STATUS_INSUFFICIENT_RESOURCES. A device whose constructor
    // failed is deleted and its status returned. m_Unit advances only on success, so a failed
    // attempt leaves the unit count unchanged. The device is not kept here: tests reach it through
    // pdo.AttachedDevice() and delete it themselves.
    NTSTATUS AddDevice(PhysicalDevice& pdo) override {
        auto* device = new (std::nothrow) TestDevice(pdo, m_Unit);
        if (device == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
        if (!NT_SUCCESS(device->ConstructorStatus())) {
            NTSTATUS status = device->ConstructorStatus();
            delete device;
            return status;
        }
        ++m_Unit;
        return STATUS_SUCCESS;
    }
};

// Sends a request and returns {dispatch result, completion status}.
struct Outcome {
    NTSTATUS dispatched;
    NTSTATUS completed;
    bool wasCompleted;
};
// Send captures only a completion made before Dispatch returns. If none is made, completed stays
// STATUS_PENDING and wasCompleted stays false.
Outcome Send(DeviceObject& device, Request& request) {
    bool completed = false;
    NTSTATUS completion = STATUS_PENDING;
    request.SetCompletionSink([&](Request& r) {
        completed = true;
        completion = r.IoStatus.Status;
    });
    NTSTATUS dispatched = device.Dispatch(request);
    return {dispatched, completion, completed};
}

// SendPnp attaches fresh copies of the physical device's raw and translated resource lists, which
// live on this frame until Send returns.
Outcome SendPnp(DeviceObject& device, uint8_t minor, PhysicalDevice& pdo) {
    Request request(MajorFunction::Pnp, minor);
    ResourceList raw = pdo.RawResources(), translated = pdo.TranslatedResources();
    request.SetResources(&raw, &translated);
    return Send(device, request);
}

}  // namespace

// Every step must complete exactly once with success. A query-remove leaves the state at Started
// and calls no handler of TestDevice. After the device is deleted, the physical device has no
// attached device and the "KxDv" tag holds no pool blocks.
TEST(Pnp, AddStartStopStartRemoveWithEveryStepCompletedOnce) {
    FakeBus bus;
    PhysicalDevice pdo(bus);
    TestDriver driver;
    ASSERT_EQ(driver.AddDevice(pdo), STATUS_SUCCESS);
    auto* device = static_cast<TestDevice*>(pdo.AttachedDevice());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Name(), "VQADevice0");
    EXPECT_EQ(device->InterfaceClass(), "{TEST-CLASS}");
    EXPECT_EQ(device->Properties().flags, DO_BUFFERED_IO | DO_POWER_PAGABLE);
    EXPECT_EQ(driver.UnitCount(), 1u);
    EXPECT_EQ(device->LowerDevice(), &pdo);

    struct Step {
        uint8_t minor;
        PnpState after;
    } steps[] = {{PNP_START_DEVICE, PnpState::Started},
                 {PNP_STOP_DEVICE, PnpState::Stopped},
                 {PNP_START_DEVICE, PnpState::Started},
                 {PNP_QUERY_REMOVE_DEVICE, PnpState::Started},
                 {PNP_REMOVE_DEVICE, PnpState::Removed}};
    for (const Step& step : steps) {
        Outcome outcome = SendPnp(*device, step.minor, pdo);
        EXPECT_TRUE(outcome.wasCompleted);
        EXPECT_EQ(outcome.completed, STATUS_SUCCESS);
        EXPECT_EQ(device->State(), step.after);
    }
    EXPECT_EQ(device->calls, (std::vector<std::string>{"Start", "Stop", "Start", "Remove"}));
    delete device;
    EXPECT_EQ(pdo.AttachedDevice(), nullptr);
    EXPECT_EQ(PoolUsageOf("KxDv").blocks, 0u);
}

// The start without resource lists still calls OnStartDevice once. Its failure is both returned
// and completed, and the state stays Added.
TEST(Pnp, AFailedStartLeavesTheDeviceNotStarted) {
    FakeBus bus;
    PhysicalDevice pdo(bus);
    TestDevice device(pdo, 0);
    Request request(MajorFunction::Pnp, PNP_START_DEVICE);  // no resource lists
    Outcome outcome = Send(device, request);
    EXPECT_EQ(outcome.completed, STATUS_DEVICE_CONFIGURATION_ERROR);
    EXPECT_EQ(outcome.dispatched, STATUS_DEVICE_CONFIGURATION_ERROR);
    EXPECT_EQ(device.State(), PnpState::Added);
    // A remove of a device that never started calls no remove operation.
    EXPECT_EQ(SendPnp(device, PNP_REMOVE_DEVICE, pdo).completed, STATUS_SUCCESS);
    EXPECT_EQ(device.calls, (std::vector<std::string>{"Start"}));
}

// Each listed major function goes to a default handler, which completes the request with
// STATUS_NOT_IMPLEMENTED and returns that same status.
TEST(Pnp, DefaultHandlersCompleteWithNotImplementedAndPowerUpIsCalled) {
    FakeBus bus;
    PhysicalDevice pdo(bus);
    TestDevice device(pdo, 3);
    for (MajorFunction major : {MajorFunction::Read, MajorFunction::Write, MajorFunction::DeviceControl,
                                MajorFunction::InternalDeviceControl, MajorFunction::Cleanup, MajorFunction::Close,
                                MajorFunction::SystemControl}) {
        Request request(major);
        Outcome outcome = Send(device, request);
        EXPECT_TRUE(outcome.wasCompleted);
        EXPECT_EQ(outcome.completed, STATUS_NOT_IMPLEMENTED);
        EXPECT_EQ(outcome.dispatched, STATUS_NOT_IMPLEMENTED);
    }
    Request create(MajorFunction::Create);
    EXPECT_EQ(Send(device, create).completed, STATUS_SUCCESS);
    // A set-power request to D0 calls OnDevicePowerUp, so "PowerUp" is recorded after "Create".
    Request power(MajorFunction::Power, POWER_SET_POWER);
    power.SetPowerState(DevicePowerState::D0);
    EXPECT_EQ(Send(device, power).completed, STATUS_SUCCESS);  // passed down: the bus completes it
    EXPECT_EQ(device.calls, (std::vector<std::string>{"Create", "PowerUp"}));
}

// PoolFailNext(1, "KxDv") fails the next allocation with that tag. AddDevice then reports
// STATUS_INSUFFICIENT_RESOURCES, no device is attached and the unit count stays 0. PoolClearFaults
// resets the injection for later tests.
TEST(Pnp, DeviceCreationFailsCleanlyUnderFaultInjection) {
    FakeBus bus;
    PhysicalDevice pdo(bus);
    TestDriver driver;
    PoolFailNext(1, MakePoolTag("KxDv"));
    EXPECT_EQ(driver.AddDevice(pdo), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(pdo.AttachedDevice(), nullptr);
    EXPECT_EQ(driver.UnitCount(), 0u);
    PoolClearFaults();
}

// With 4 bytes of input and an output length of 8, the system buffer is 8 bytes long and begins
// with the input word 7. The second Complete records one MultipleCompletion bug check, does not
// call the sink again and keeps the first status and information.
TEST(Request, ASecondCompletionIsDetectedAndIgnored) {
    BugCheckRecorder bugs;
    Request request(MajorFunction::DeviceControl);
    uint32_t input = 7;
    request.SetDeviceControl(0x80002000, &input, 4, 8);
    EXPECT_EQ(request.SystemBufferLength(), 8u);
    EXPECT_EQ(*static_cast<uint32_t*>(request.SystemBuffer()), 7u);
    int completions = 0;
    request.SetCompletionSink([&](Request&) { ++completions; });
    request.Complete(STATUS_SUCCESS, 4);
    request.Complete(STATUS_CANCELLED, 0);
    EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::MultipleCompletion));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(request.IoStatus.Status, STATUS_SUCCESS);
    EXPECT_EQ(request.IoStatus.Information, 4u);
}
