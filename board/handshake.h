// The sample handshake and the sample skip, inlined into every sampling
// loop so that no routine is called inside a column.  Every wait gives up
// after board.wait_limit polls.
#pragma once

#include "board/board.h"
#include "common/inline.h"
#include "platform/platform.h"

// Waits until the ready bit reads 0 and returns that status byte, or -1
// when the wait ran out.
LUMI_INLINE int16_t await_sample(uint16_t port) {
    uint32_t budget = board.wait_limit;
    return port_wait(port, READY_BIT, 0, budget);
}

// Waits until the ready bit reads 1 again; false when the wait ran out.
LUMI_INLINE bool await_sample_end(uint16_t port) {
    uint32_t budget = board.wait_limit;
    return port_wait(port, READY_BIT, READY_BIT, budget) >= 0;
}

// Takes a sample: waits for it and acknowledges it by writing the byte read
// back.  Returns the status byte (raw sample in bits 0-5), or -1.
LUMI_INLINE int16_t take_sample(uint16_t port) {
    int16_t status = await_sample(port);
    if (status >= 0) port_out(port, (uint8_t)status);
    return status;
}

// Passes over one sample without acknowledging it.
LUMI_INLINE bool skip_sample(uint16_t port) {
    return await_sample(port) >= 0 && await_sample_end(port);
}

LUMI_INLINE bool skip_samples(uint16_t port, int16_t count) {
    for (int16_t i = 0; i < count; ++i) {
        if (!skip_sample(port)) return false;
    }
    return true;
}
