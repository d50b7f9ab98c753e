#ifndef VELMO_MESH_ENGINE_H
#define VELMO_MESH_ENGINE_H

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
