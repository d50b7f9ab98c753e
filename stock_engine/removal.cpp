// Material removal and interference along straight cutter moves.
#include "platform/c_guard.h"
#include "stock_engine/stock_engine.h"
#include "velmo_stock_engine.h"

int64_t stock_remove_linear(StockEngine*, int, const double*, const double*) { return 0; }
int64_t stock_remove_swept(StockEngine*, int, const double*, const double*) { return 0; }
int64_t stock_remove_swept_oriented(StockEngine*, int, const double*, const double*, const double*) { return 0; }
int stock_intersects_linear(StockEngine*, int, const double*, const double*) { return 0; }
int stock_intersects_oriented(StockEngine*, int, const double*, const double*, const double*) { return 0; }
