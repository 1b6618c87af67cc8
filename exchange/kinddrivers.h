#pragma once
// The device-level drivers of the kind table, one per driven kind; each lives beside its
// transport (serialkinds.cpp: serial, switching boxes, RFCOMM).

#include "kinds.h"

extern const TKindDriver SerialKindDriver;
extern const TKindDriver Box485KindDriver;
extern const TKindDriver Box232KindDriver;
extern const TKindDriver RFCOMMKindDriver;
extern const TKindDriver TCPKindDriver;   // tcptransport.cpp
extern const TKindDriver WiFiKindDriver;  // wifitransport.cpp
extern const TKindDriver UDPKindDriver;
extern const TKindDriver USBHIDKindDriver;
extern const TKindDriver VCPBoxKindDriver;
extern const TKindDriver USBBulkKindDriver;
extern const TKindDriver BLEKindDriver;   // bletransport.cpp
