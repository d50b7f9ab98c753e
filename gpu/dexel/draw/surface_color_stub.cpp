// Surface colour bindings of the stock's draw programs until the colour runs exist: every surface
// takes the base colour, and the compare bindings follow the switch.
#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"

namespace velmo {

void dexelBindSurfaceColor(DexelStock& s, GLuint program, bool on)
{
    dexelBindStockCompare(s, program, on);
    if (!on)
        return;
    const GLint runs = glApi.getUniformLocation(program, "colorRuns");
    if (runs >= 0)
        glApi.uniform1i(runs, 3);
    const GLint count = glApi.getUniformLocation(program, "colorRunCount");
    if (count >= 0)
        glApi.uniform1i(count, 0);
}

} // namespace velmo
