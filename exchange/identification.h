/*
 * The two removal modes differ only in how IDDeviceName drops the tech number. IDMajorVersion and
 * IDPID give -1 when the part is absent.
 */
#pragma once
// Taking an identification string apart.

#include <QString>

enum class TechNumberRemoval { Standard, Rig };

QString IDDeviceName(const QString& aID, TechNumberRemoval aMode = TechNumberRemoval::Standard);
QString IDTechNumber(const QString& aID);
QString IDVersion(const QString& aID);
int IDMajorVersion(const QString& aID);
int IDPID(const QString& aID);
QString IDDescription(const QString& aID, TechNumberRemoval aMode = TechNumberRemoval::Standard);
