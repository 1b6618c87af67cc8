/*
 * Reads a file whole, giving an empty array if it cannot be opened; writes one whole, and a failed
 * open fails the current test.
 */
#pragma once
// Whole-file helpers for the ini tests.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

inline QByteArray ReadAll(const QString& aFileName)
{
    QFile f(aFileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void WriteAll(const QString& aFileName, const QByteArray& aData)
{
    QFile f(aFileName);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(aData);
}
