#ifndef VELMO_TOOLPATH_H
#define VELMO_TOOLPATH_H

#include <stddef.h>
#include <stdint.h>

#include "velmo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
