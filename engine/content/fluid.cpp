// Fluids, blobs and field arrays: creating, copying and freeing them, and the
// two built-in fields.

#include "engine/content/fluid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

// Eight lanes need AVX, chosen at run time where the processor has it.
#if defined(__x86_64__)
#define FLUID_VECTOR_LANES 1
#endif

#include "engine/core/freed.h"
#include "engine/core/pivot.h"
#include "engine/mesh/surface.h"

std::vector<Blob*> blob_render_list;
FieldArray* current_field_array = nullptr;
int32_t march_level = 0;
float fluid_eye_x = 0.0f, fluid_eye_y = 0.0f, fluid_eye_z = 0.0f;

namespace {

// Every fluid not yet freed, so a freed material can be taken off their
// surfaces without a walk of the whole scene.
std::list<Fluid*>& LiveFluids() {
  static std::list<Fluid*> fluids;
  return fluids;
}

// Blobs point at their fluid and fluids list their blobs, neither owning the
// other; the render list and the sampled array outlive the render that set
// them. Whichever of them is freed, the others forget it here.
const FreeListener forget_fluid_links([](FreedKind kind, void* object) {
  if (kind == FreedKind::kShader) {
    for (Fluid* fluid : LiveFluids()) {
      for (Surface* s : fluid->surf_list) {
        if (s != nullptr && s->ShaderMat == object) s->ShaderMat = nullptr;
      }
    }
    return;
  }
  if (kind != FreedKind::kEntity) return;
  Entity* ent = static_cast<Entity*>(object);
  const std::type_info& type = typeid(*ent);
  if (type == typeid(Blob)) {
    Blob* blob = static_cast<Blob*>(ent);
    if (blob->fluid != nullptr) blob->fluid->blobs.remove(blob);
    blob->fluid = nullptr;
    blob_render_list.erase(std::remove(blob_render_list.begin(), blob_render_list.end(), blob),
                           blob_render_list.end());
  } else if (type == typeid(Fluid)) {
    Fluid* fluid = static_cast<Fluid*>(ent);
    for (Blob* blob : fluid->blobs) {
      if (blob->fluid == fluid) blob->fluid = nullptr;
    }
    fluid->blobs.clear();
    LiveFluids().remove(fluid);
  } else if (type == typeid(FieldArray)) {
    if (current_field_array == ent) current_field_array = nullptr;
  }
});

}  // namespace

// --- fluids -------------------------------------------------------------------

Fluid* Fluid::CreateFluid() {
  Fluid* fluid = new Fluid();
  fluid->class_name = "Fluid";
  fluid->AttachNew(nullptr);
  // The surface lies wherever the field puts it, so the fluid's bounds are
  // everything: the camera's first bounds pass finds no vertices and gives
  // it a culling radius that no view can miss.
  fluid->min_x = fluid->min_y = fluid->min_z = -1e9f;
  fluid->max_x = fluid->max_y = fluid->max_z = 1e9f;
  fluid->CreateSurface(nullptr);
  fluid->field_function = BlobFieldSum;
  fluid->threshold = 0.5f;
  fluid->mode = 0;
  fluid->AllocLevelCaches();
  LiveFluids().push_back(fluid);
  return fluid;
}

void Fluid::AllocLevelCaches() {
  for (int32_t& slot : centre_index) slot = kCentreSlot;
  // Value-initialised: the root's first render reads its lower faces here.
  if (y_face_cache == nullptr) y_face_cache = new LevelCache[kLevels]();
  if (z_face_cache == nullptr) z_face_cache = new LevelCache[kLevels]();
  if (x_face_cache == nullptr) x_face_cache = new LevelCache[kLevels]();
  if (y_face_stamp == nullptr) y_face_stamp = new LevelStamps[kLevels]();
  if (z_face_stamp == nullptr) z_face_stamp = new LevelStamps[kLevels]();
  if (x_face_stamp == nullptr) x_face_stamp = new LevelStamps[kLevels]();
}

void Fluid::FluidArray(float* data, int32_t width, int32_t height, int32_t depth) {
  field_function = FieldArraySample;
  mode = 2;
  // The array record is the fluid's own (its samples are the caller's): the
  // one it replaces would otherwise be lost.
  if (field_array != nullptr) field_array->FreeEntity();
  ::FieldArray* array = new ::FieldArray();
  array->data = data;
  array->width = width;
  array->height = height;
  array->depth = depth;
  field_array = array;
}

void Fluid::FreeEntity() {
  if (free_pending_) return;
  if (extracting_) {
    // The field function is freeing this fluid while the extraction still
    // works in its caches and surface: the fluid leaves its registries and
    // the tree now (its children go, the free notice is sent), and the
    // extraction releases the rest when it has unwound.
    free_pending_ = true;
    Entity::FreeEntity();
    parent = nullptr;
    return;
  }
  // The surface, the registries and the children go as for any mesh; the
  // free notice on the way clears the blobs' pointers back to this fluid.
  ReleaseCaches();
  Mesh::FreeEntity();
}

void Fluid::ReleaseCaches() {
  delete[] y_face_cache;
  delete[] z_face_cache;
  delete[] x_face_cache;
  y_face_cache = z_face_cache = x_face_cache = nullptr;
  delete[] y_face_stamp;
  delete[] z_face_stamp;
  delete[] x_face_stamp;
  y_face_stamp = z_face_stamp = x_face_stamp = nullptr;
  if (field_array != nullptr) field_array->FreeEntity();
  field_array = nullptr;
}

void Fluid::ReleaseAndDelete() {
  // The entity's unlinking was done when the free was asked for.
  ReleaseCaches();
  ReleaseSurfaces();
  delete this;
}

// --- blobs ---------------------------------------------------------------------

Blob* Blob::CreateBlob(Fluid* fluid, float charge, Entity* parent) {
  if (parent == nullptr) parent = root_ent;
  Blob* blob = new Blob();
  blob->class_name = "Blob";
  blob->AttachNew(parent);
  blob->charge = charge;
  blob->fluid = fluid;
  blob->cull_radius = std::sqrt(charge * charge * 3.0f);
  if (fluid != nullptr) fluid->blobs.push_back(blob);
  return blob;
}

Blob* Blob::CopyEntity(Entity* parent) {
  if (parent == nullptr) parent = root_ent;
  Blob* copy = new Blob();
  copy->CopyBaseFrom(this, parent);
  copy->brush = brush;
  copy->charge = charge;
  copy->fluid = fluid;
  if (fluid != nullptr) fluid->blobs.push_back(copy);
  return copy;
}

void Blob::FreeEntity() {
  // The free notice takes the blob out of its fluid's list.
  Entity::FreeEntity();
  delete this;
}

// --- field arrays --------------------------------------------------------------

FieldArray* FieldArray::CopyEntity(Entity*) { return nullptr; }

void FieldArray::FreeEntity() {
  NotifyFreed(FreedKind::kEntity, static_cast<Entity*>(this));
  delete this;
}

// --- the built-in fields -------------------------------------------------------

float BlobFieldSum(float x, float y, float z) {
  float sum = 0.0f;
  for (const Blob* blob : blob_render_list) {
    const float bx = blob->mat.grid[3][0];
    const float by = blob->mat.grid[3][1];
    const float bz = -blob->mat.grid[3][2];
    const float dx = bx - x, dy = by - y, dz = bz - z;
    sum += blob->charge / (dx * dx + (dz * dz + dy * dy));
  }
  return sum;
}

// --- the blob field for many points ------------------------------------------

namespace {

// Each kernel sums one block of points (four or eight) over every blob with
// BlobFieldSum's expression: the differences blob - point, then
// dx * dx + (dz * dz + dy * dy), then charge / that added to the sum, which
// starts at 0. Each lane does exactly the single-precision operations the
// scalar sum does for its point; neither kernel's target has fused
// multiply-add, so none can be formed.
struct BlobTerms {
  const float* bx;
  const float* by;
  const float* bz;
  const float* charge;
  size_t count;
};

typedef float Lanes4 __attribute__((vector_size(16)));
typedef float Lanes8 __attribute__((vector_size(32)));

template <typename Lanes>
__attribute__((always_inline)) inline void SumBlock(const BlobTerms& t, const float* x, const float* y,
                                                    const float* z, float* out) {
  Lanes px, py, pz;
  std::memcpy(&px, x, sizeof px);
  std::memcpy(&py, y, sizeof py);
  std::memcpy(&pz, z, sizeof pz);
  Lanes sum = {};
  for (size_t b = 0; b < t.count; ++b) {
    const Lanes dx = t.bx[b] - px, dy = t.by[b] - py, dz = t.bz[b] - pz;
    sum += t.charge[b] / (dx * dx + (dz * dz + dy * dy));
  }
  std::memcpy(out, &sum, sizeof sum);
}

void SumFour(const BlobTerms& t, const float* x, const float* y, const float* z, float* out) {
  SumBlock<Lanes4>(t, x, y, z, out);
}

#ifdef FLUID_VECTOR_LANES
__attribute__((target("avx"))) void SumEight(const BlobTerms& t, const float* x, const float* y, const float* z,
                                              float* out) {
  SumBlock<Lanes8>(t, x, y, z, out);
}

bool HasAvx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}
#else
// Elsewhere four lanes only (the compiler spreads them over what the
// processor has).
void SumEight(const BlobTerms& t, const float* x, const float* y, const float* z, float* out) {
  SumFour(t, x, y, z, out);
}
bool HasAvx() { return false; }
#endif

}  // namespace

bool BlobFieldBatch::wide = HasAvx();

void BlobFieldBatch::Take() {
  const size_t n = blob_render_list.size();
  bx_.resize(n);
  by_.resize(n);
  bz_.resize(n);
  charge_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const Blob* blob = blob_render_list[i];
    bx_[i] = blob->mat.grid[3][0];
    by_[i] = blob->mat.grid[3][1];
    bz_[i] = -blob->mat.grid[3][2];
    charge_[i] = blob->charge;
  }
}

void BlobFieldBatch::Sum(const float* x, const float* y, const float* z, size_t n, float* out) const {
  const BlobTerms t{bx_.data(), by_.data(), bz_.data(), charge_.data(), bx_.size()};
  using Kernel = void (*)(const BlobTerms&, const float*, const float*, const float*, float*);
  const Kernel kernel = wide ? SumEight : SumFour;
  const size_t lanes = wide ? 8 : 4;
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) kernel(t, x + i, y + i, z + i, out + i);
  if (i == n) return;
  // The last few points, padded to a whole block with copies of the last.
  float px[8], py[8], pz[8], po[8];
  for (size_t k = 0; k < lanes; ++k) {
    const size_t from = std::min(i + k, n - 1);
    px[k] = x[from];
    py[k] = y[from];
    pz[k] = z[from];
  }
  kernel(t, px, py, pz, po);
  std::memcpy(out + i, po, (n - i) * sizeof(float));
}

float FieldArraySample(float x, float y, float z) {
  const ::FieldArray* a = current_field_array;
  if (a == nullptr || a->data == nullptr) return 0.0f;
  // Into the fluid's space through the inverse world matrix the render left
  // in the array's mat (row vector, z negated on both sides).
  const auto& g = a->mat.grid;
  const float in[3] = {x, y, -z};
  float out[3];
  for (int c = 0; c < 3; ++c) out[c] = in[0] * g[0][c] + in[1] * g[1][c] + in[2] * g[2][c] + g[3][c];
  const float u = out[0], v = out[1], w = -out[2];

  // Each coordinate truncates toward zero to its cell, which must have a
  // sample on both sides; the test comes before the conversion, so a point
  // far off (or not a number) never reaches an integer it cannot fit.
  auto in_cells = [](float p, int32_t samples) {
    return p > -1.0f && static_cast<double>(p) < static_cast<double>(samples) - 1.0;
  };
  if (!in_cells(u, a->width) || !in_cells(v, a->height) || !in_cells(w, a->depth)) return 0.0f;
  const int32_t i = static_cast<int32_t>(u), j = static_cast<int32_t>(v), k = static_cast<int32_t>(w);
  const float fx = u - static_cast<float>(i), fy = v - static_cast<float>(j), fz = w - static_cast<float>(k);

  const size_t wd = static_cast<size_t>(a->width), ht = static_cast<size_t>(a->height);
  auto at = [&](int32_t di, int32_t dj, int32_t dk) {
    return a->data[static_cast<size_t>(i + di) + wd * (static_cast<size_t>(j + dj) + ht * static_cast<size_t>(k + dk))];
  };
  auto lerp = [](float p, float q, float f) { return p + (q - p) * f; };
  const float x00 = lerp(at(0, 0, 0), at(1, 0, 0), fx);
  const float x10 = lerp(at(0, 1, 0), at(1, 1, 0), fx);
  const float x01 = lerp(at(0, 0, 1), at(1, 0, 1), fx);
  const float x11 = lerp(at(0, 1, 1), at(1, 1, 1), fx);
  const float y0 = lerp(x00, x10, fy);
  const float y1 = lerp(x01, x11, fy);
  return lerp(y0, y1, fz);
}
