// SPDX-License-Identifier: MIT
#pragma once

/// \file quorvelglobal.h
/// The export macro of the library's public classes.

#include <QtGlobal>

/// \def QUORVEL_EXPORT
/// Marks a public class of the library: exported while the library itself
/// is built (QUORVEL_LIBRARY defined), imported by programs that use it;
/// empty for a static library (QUORVEL_STATIC defined).
#if defined(QUORVEL_STATIC)
#define QUORVEL_EXPORT
#elif defined(QUORVEL_LIBRARY)
#define QUORVEL_EXPORT Q_DECL_EXPORT
#else
#define QUORVEL_EXPORT Q_DECL_IMPORT
#endif
