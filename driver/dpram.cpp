// Block read, write and clear over a 32-bit register window, and the device-level
// DPRAM and FDPRAM operations built on them.
#include "dpram.h"

#include <algorithm>
#include <cstring>

#include "kernel/ranges.h"

#include "device.h"
#include "trace.h"

namespace vexa {

bool DpramAccessor::IsMapped() const { return range_.IsValid(); }

uint32_t DpramAccessor::Read32(uint32_t offset) { return range_.Read32(base_ + offset); }

void DpramAccessor::Write32(uint32_t offset, uint32_t value) { range_.Write32(base_ + offset, value); }

namespace {

// Calls piece(word, first, count) for each word the range [offset, offset + length)
// touches: the word's offset, the first byte of the range in it and the bytes taken.
template <class Piece>
void ForEachWord(uint32_t offset, uint32_t length, Piece piece) {
    const uint32_t end = offset + length;
    for (uint32_t pos = offset; pos < end;) {
        const uint32_t word = pos & ~3u;
        const uint32_t first = pos - word;
        const uint32_t count = std::min<uint32_t>(4 - first, end - pos);
        piece(word, first, count);
        pos += count;
    }
}

}  // namespace

// Every word that the range touches is read once; only the requested bytes reach
// the destination.
int DpramAccessor::ReadBlock(uint32_t offset, uint32_t length, void* dest) {
    auto* out = static_cast<uint8_t*>(dest);
    ForEachWord(offset, length, [&](uint32_t word, uint32_t first, uint32_t count) {
        const uint32_t value = Read32(word);
        std::memcpy(out, reinterpret_cast<const uint8_t*>(&value) + first, count);
        out += count;
    });
    return 0;
}

// Whole words are written as they are; a word that the range covers only in part is
// read, merged and written back, so the board's bytes outside the range keep their
// values. The source is read only within its length.
void DpramAccessor::Store(uint32_t offset, uint32_t length, const uint8_t* src) {
    ForEachWord(offset, length, [&](uint32_t word, uint32_t first, uint32_t count) {
        uint32_t value = count == 4 ? 0 : Read32(word);
        auto* bytes = reinterpret_cast<uint8_t*>(&value);
        if (src) {
            std::memcpy(bytes + first, src, count);
            src += count;
        } else {
            std::memset(bytes + first, 0, count);
        }
        Write32(word, value);
    });
}

int DpramAccessor::WriteBlock(uint32_t offset, uint32_t length, const void* src) {
    Store(offset, length, static_cast<const uint8_t*>(src));
    return 0;
}

int DpramAccessor::ClearBlock(uint32_t offset, uint32_t length) {
    Store(offset, length, nullptr);
    return 0;
}

// ---- Device-level operations --------------------------------------------------------

int VexaKORDDevice::_dpReadData(uint32_t offset, uint32_t length, void* dest) {
    if (!m_Dpram.IsMapped()) {
        VxTrace(kTraceLevel, "_dpReadData Error : rcERROR");
        return kDpNoAccessor;
    }
    const int rc = m_Dpram.ReadBlock(offset, length, dest);
    if (rc != 0) VxTrace(kTraceLevel, "_dpReadData Error : %d", rc);
    return 0;
}

int VexaKORDDevice::_dpWriteData(uint32_t offset, uint32_t length, const void* src) {
    if (!m_Dpram.IsMapped()) {
        VxTrace(kTraceLevel, "%s: _dpWriteData Error : [%d]", __func__, kDpNoAccessor);
        return kDpNoAccessor;
    }
    const int rc = m_Dpram.WriteBlock(offset, length, src);
    if (rc != 0) VxTrace(kTraceLevel, "%s: _dpWriteData Error : [%d]", __func__, rc);
    return 0;
}

int VexaKORDDevice::_dpClearData(uint32_t offset, uint32_t length) {
    if (!m_Dpram.IsMapped()) {
        VxTrace(kTraceLevel, "_dpClearData Error : %d", kDpNoAccessor);
        return kDpNoAccessor;
    }
    const int rc = m_Dpram.ClearBlock(offset, length);
    if (rc != 0) VxTrace(kTraceLevel, "_dpClearData Error : %d", rc);
    return 0;
}

int VexaKORDDevice::_fdpReadData(uint32_t offset, uint32_t length, void* dest) {
    if (!m_Fdpram.IsMapped()) {
        VxTrace(kTraceLevel, "_dpReadData Error : rcERROR");
        return kDpNoAccessor;
    }
    return m_Fdpram.ReadBlock(offset, length, dest);
}

uint32_t VexaKORDDevice::_dpRead32(uint32_t offset) {
    uint32_t value = 0;
    _dpReadData(offset, sizeof value, &value);
    return value;
}

void VexaKORDDevice::_dpWrite32(uint32_t offset, uint32_t value) { _dpWriteData(offset, sizeof value, &value); }

uint8_t VexaKORDDevice::_dpRead8(uint32_t offset) {
    uint8_t value = 0;
    _dpReadData(offset, sizeof value, &value);
    return value;
}

uint8_t VexaKORDDevice::_fdpRead8(uint32_t offset) {
    uint8_t value = 0;
    _fdpReadData(offset, sizeof value, &value);
    return value;
}

uint32_t VexaKORDDevice::_fdpRead32(uint32_t offset) {
    uint32_t value = 0;
    _fdpReadData(offset, sizeof value, &value);
    return value;
}

}  // namespace vexa
