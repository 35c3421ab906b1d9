#pragma once

#include <QtGlobal>

#if defined(QUORVEL_LIBRARY)
#define QUORVEL_EXPORT Q_DECL_EXPORT
#else
#define QUORVEL_EXPORT Q_DECL_IMPORT
#endif
