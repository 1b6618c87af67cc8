#pragma once
// The USB VCP switching box (kind 20): output selection over USB HID.

#include "exchangestatus.h"

#include <QByteArray>

#include <cstdint>

// Where the box keeps its output number: area 'R', 32-bit little-endian.
constexpr uint32_t VCPOutputAddress = 0x20000;

// Reads the box's output and writes aOutput only when it differs. The USB path cache is stored
// back only after a successful write. The caller holds the box lock.
TExchangeResult SelectUSBOutput(const QByteArray& aTechNumber, uint16_t aPID, uint32_t aOutput);
