#pragma once
// The device-protocol terminal that reaches the device a connection record describes, for the
// tools that are given a record rather than a terminal (qrmtool rig).

#include "talvoterminals.h"

class TExchangeInterface;

// COM (the record's port, baud rate, address and aCOMBlock), USB HID and Bluetooth LE (its tech
// number), UDP and Wi-Fi (its host and port); nullptr for any other kind.
PCommunicationTerminalTalvo TalvoTerminalOf(const TExchangeInterface& aEI, uint16_t aCOMBlock);
