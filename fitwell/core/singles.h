#pragma once
// The instrument's 4-byte little-endian singles, as calibration points, parameters and monitoring
// values are stored in its memory.

#include <QByteArray>
#include <QtEndian>

#include <cstdint>
#include <cstring>

inline float SingleAt(const unsigned char* aData)
{
    const uint32_t bits = qFromLittleEndian<uint32_t>(aData);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline void PutSingle(unsigned char* aData, float aValue)
{
    uint32_t bits;
    std::memcpy(&bits, &aValue, sizeof bits);
    qToLittleEndian<uint32_t>(bits, aData);
}

inline QByteArray SingleBytes(float aValue)
{
    QByteArray data(4, '\0');
    PutSingle(reinterpret_cast<unsigned char*>(data.data()), aValue);
    return data;
}
