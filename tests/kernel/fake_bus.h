// Test helper: a bus device with two memory windows, one port window and an
// interrupt, whose registers are plain words and whose accesses are logged.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "kernel/bus.h"

// Registers live in a map keyed by port-or-memory, window index and offset, so any word never
// written reads 0. One mutex guards the words, the log and the sink.
class FakeBus : public kx::BusDevice {
public:
    static constexpr uint32_t kVector = 17;
    // Resources reports kLevel for the interrupt, and tests use it as the level the connected
    // interrupt must take.
    static constexpr uint32_t kLevel = 11;

    // Access is one logged access. For a read, value is the word that was returned.
    struct Access {
        bool write;
        bool port;
        unsigned index;
        uint32_t offset;
        uint32_t value;
    };

    // A different memoryBase gives a second bus its own windows. withInterrupt false leaves the
    // interrupt out of Resources.
    explicit FakeBus(uint32_t memoryBase = 0xF0000000, bool withInterrupt = true)
        : memoryBase_(memoryBase), withInterrupt_(withInterrupt) {}

    // Resources lists two memory windows (0x80 bytes at memoryBase_ and 0x2000 bytes at
    // memoryBase_+0x1000), a 0x40-byte port window at 0xE000, and the interrupt last, carrying
    // kVector and kLevel.
    std::vector<kx::BusResource> Resources() const override {
        std::vector<kx::BusResource> list = {
            {kx::ResourceKind::Memory, memoryBase_, 0x80, 0, 0},
            {kx::ResourceKind::Port, 0xE000, 0x40, 0, 0},
            {kx::ResourceKind::Memory, memoryBase_ + 0x1000, 0x2000, 0, 0},
        };
        if (withInterrupt_) list.push_back({kx::ResourceKind::Interrupt, kVector, 0, kLevel, 0});
        return list;
    }
    // Memory and port accessors share Read and Write and differ only in the port flag, so memory
    // window 0 at offset 4 and port window 0 at offset 4 are separate words.
    uint32_t ReadMemory32(unsigned index, uint32_t offset) override { return Read(false, index, offset); }
    void WriteMemory32(unsigned index, uint32_t offset, uint32_t value) override { Write(false, index, offset, value); }
    uint32_t ReadPort32(unsigned index, uint32_t offset) override { return Read(true, index, offset); }
    void WritePort32(unsigned index, uint32_t offset, uint32_t value) override { Write(true, index, offset, value); }

    // Installing an empty function removes the sink, and HasSink then reports false.
    void SetInterruptSink(std::function<void()> sink) override {
        std::lock_guard<std::mutex> hold(mutex_);
        sink_ = std::move(sink);
    }
    bool HasSink() {
        std::lock_guard<std::mutex> hold(mutex_);
        return static_cast<bool>(sink_);
    }
    // Asserts the line once (calls the sink when one is installed).
    void AssertLine() {
        // AssertLine copies the sink under the lock and calls it after releasing the lock. The
        // std::mutex is not recursive, so a sink that calls back into the bus would otherwise
        // block on mutex_.
        std::function<void()> sink;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            sink = sink_;
        }
        if (sink) sink();
    }

    // Log returns a copy, so a caller can inspect it while accesses go on being logged.
    std::vector<Access> Log() {
        std::lock_guard<std::mutex> hold(mutex_);
        return log_;
    }
    // Poke sets a word without logging it, so tests can stage register values that never appear in
    // Log.
    void Poke(bool port, unsigned index, uint32_t offset, uint32_t value) {
        std::lock_guard<std::mutex> hold(mutex_);
        words_[{port, index, offset}] = value;
    }

private:
    uint32_t Read(bool port, unsigned index, uint32_t offset) {
        std::lock_guard<std::mutex> hold(mutex_);
        // operator[] inserts a zero word for a key not seen before, so reading an unwritten
        // register returns 0 and adds it to the map.
        uint32_t value = words_[{port, index, offset}];
        log_.push_back({false, port, index, offset, value});
        return value;
    }
    void Write(bool port, unsigned index, uint32_t offset, uint32_t value) {
        std::lock_guard<std::mutex> hold(mutex_);
        words_[{port, index, offset}] = value;
        log_.push_back({true, port, index, offset, value});
    }

    uint32_t memoryBase_;
    bool withInterrupt_;
    std::mutex mutex_;
    std::map<std::tuple<bool, unsigned, uint32_t>, uint32_t> words_;
    std::vector<Access> log_;
    std::function<void()> sink_;
};
