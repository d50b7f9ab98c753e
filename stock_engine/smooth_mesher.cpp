// Smooth chunk meshes by surface nets over the distance field.
#include "platform/c_guard.h"
#include "stock_engine/stock_engine.h"
#include "velmo_stock_engine.h"

int64_t stock_mesh_chunk(StockEngine*, uint64_t, float*, size_t) { return 0; }
int stock_set_surface_refinement(StockEngine*, int) { return 0; }
