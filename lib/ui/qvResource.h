// The button bitmap library: the resource file "qvResource.rcc" beside the
// program, holding one bitmap per button kind (rbOk, rbCancel, ...).
//
// The file is opened on the first request and kept until the program ends.
// A missing or unreadable file raises "装载 %s 失败" with the file name.
#pragma once

#include <QPixmap>
#include <QString>

// The library's file: the program folder + "qvResource.rcc", unless
// SetResourceFileName chose another.
QString ResourceFileName();
// Points the library at another file (tests, tools); closes an open one.
void SetResourceFileName(const QString& fileName);

// Opens the library when needed; raises on failure.
void ResourceLibrary();
// The bitmap of that name from the library; a null pixmap when the library
// has no such bitmap.
QPixmap LoadResourceBitmap(const QString& name);
