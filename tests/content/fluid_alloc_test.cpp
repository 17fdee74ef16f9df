// Extracting a fluid's surface again allocates nothing: the surface's
// storage, the blob list and the caches are kept between extractions. Apart
// from the other fluid tests because it replaces the allocation functions.

#include <gtest/gtest.h>

#include "engine/content/fluid.h"
#include "engine/core/camera.h"
#include "engine/core/global.h"
#include "engine/mesh/surface.h"
#include "tests/support/allocation_counter.h"

namespace {

TEST(FluidAlloc, ExtractingAgainAllocatesNothing) {
  Camera* camera = Camera::CreateCamera(nullptr);
  camera_in_use = camera;
  Fluid* fluid = Fluid::CreateFluid();
  Blob* a = Blob::CreateBlob(fluid, 1.0f, nullptr);
  Blob* b = Blob::CreateBlob(fluid, 1.0f, nullptr);
  a->PositionEntity(-1, 0, 7);
  b->PositionEntity(1, 0, 7);
  fluid->ExtractSurface();
  ASSERT_GT(fluid->surf_list.front()->no_verts, 0);
  // The storage, the blob list and the caches are kept from one extraction
  // to the next.
  allocation_counter::allocations = 0;
  allocation_counter::counting = true;
  fluid->ExtractSurface();
  allocation_counter::counting = false;
  EXPECT_EQ(allocation_counter::allocations, 0) << "the same scene again";
  camera_in_use = nullptr;
  fluid->FreeEntity();
  a->FreeEntity();
  b->FreeEntity();
  camera->FreeEntity();
}

}  // namespace
