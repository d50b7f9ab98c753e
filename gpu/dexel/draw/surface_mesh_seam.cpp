// Until the stock extracts a surface mesh there is none to draw: the baked draw goes on to the
// raster columns.
#include "gpu/dexel/dexel_stock.h"

namespace velmo {

bool dexelDrawSurfaceMesh(DexelStock&)
{
    return false;
}

} // namespace velmo
