// The C entry points of the dexel family.
#include "gpu/dexel/dexel_error.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/programs/shader_manager.h"
#include "platform/c_guard.h"
#include "velmo_toolpath.h"

using namespace velmo;

extern "C" {

VELMO_API int tp_dexel_warm_shaders(int mask)
{
    return cGuard(0, [&] {
        dexelLastError().clear();
        if (!glContextCurrent() || !loadGlBufferEntries() || !loadGlShaderEntries())
            return 0;
        return warmShaderPrograms(mask);
    });
}

VELMO_API int tp_dexel_warm_shader_count(void)
{
    return warmShaderProgramCount;
}

VELMO_API const char* tp_dexel_error(void)
{
    return cGuard<const char*>("", [] { return dexelLastError().c_str(); });
}

} // extern "C"
