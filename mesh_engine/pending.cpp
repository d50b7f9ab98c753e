// Entry points whose bodies are not built yet answer their failure value.
#include "mesh_engine/mesh_engine.h"

namespace velmo::mesh {

// Stands in for the whole engine: each entry point ignores its arguments and calls fail with
// kMsgSolidFailed. engineVolume has no return statement, so it depends on fail not returning. The
// empty Impl gives Solid's constructors, destructor and assignments a complete type to be
// defaulted against. The solid_cgal.cpp file defines the same members of Solid, so a program can
// link only one of the two.
struct Solid::Impl {};
Solid::Solid() = default;
Solid::~Solid() = default;
Solid::Solid(const Solid&) = default;
Solid::Solid(Solid&&) noexcept = default;
Solid& Solid::operator=(const Solid&) = default;
Solid& Solid::operator=(Solid&&) noexcept = default;

void engineSetStock(MeshEngine&, const double*, size_t, const uint64_t*, size_t, const uint64_t*, double)
{
    fail(kMsgSolidFailed);
}
void engineSnapshotSize(MeshEngine&, size_t*, size_t*) { fail(kMsgSolidFailed); }
void engineSnapshotCopy(MeshEngine&, double*, size_t, uint64_t*, size_t, uint64_t*) { fail(kMsgSolidFailed); }
double engineVolume(MeshEngine&) { fail(kMsgSolidFailed); }
void engineDefineCutter(MeshEngine&, int32_t, int32_t, double, double) { fail(kMsgSolidFailed); }
void engineDefineProfile(MeshEngine&, int32_t, const double*, size_t, double, double, int32_t)
{
    fail(kMsgSolidFailed);
}
void engineSetProgram(MeshEngine&, const MeshMotionRecord*, size_t, double) { fail(kMsgSolidFailed); }
void engineAdvance(MeshEngine&, double, uint32_t, double*, double*, int32_t*) { fail(kMsgSolidFailed); }
void engineRemoveBatch(MeshEngine&, const MeshMotionRecord*, size_t, double*) { fail(kMsgSolidFailed); }
void engineRebuildChunks(MeshEngine&, bool) { fail(kMsgSolidFailed); }

} // namespace velmo::mesh
