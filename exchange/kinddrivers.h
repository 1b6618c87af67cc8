#pragma once
// The device-level drivers of the kind table, one per driven kind; each lives beside its
// transport (serialkinds.cpp: serial, switching boxes, RFCOMM).

#include "kinds.h"

extern const TKindDriver SerialKindDriver;
extern const TKindDriver Box485KindDriver;
extern const TKindDriver Box232KindDriver;
extern const TKindDriver RFCOMMKindDriver;
