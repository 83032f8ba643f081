/*
 * Classes marked with the macro are exported in builds defining NETCOURIER_LIBRARY, imported
 * elsewhere.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(NETCOURIER_LIBRARY)
#define NETCOURIER_EXPORT Q_DECL_EXPORT
#else
#define NETCOURIER_EXPORT Q_DECL_IMPORT
#endif
