#pragma once
// Metaball fluids: a mesh whose one surface is rebuilt at every draw as the
// level set of a scalar field, extracted around the camera that draws it.
//
// The field is the fluid's field_function: by default the sum of the point
// charges of its blobs (ordinary entities, placed and freed like any other),
// or trilinear samples of a grid of floats the caller owns (a FieldArray),
// or any function the caller installs. Values at or above threshold are
// inside the surface.
//
// The extraction (fluid_extract.cpp) walks an implicit octree centred at the
// eye whose cells grow with their distance from it, skips cells outside the
// view, polygonises the unsplit cells with the marching-cubes tables, and
// hands the values a split cell found on its upper faces to the next cell of
// its level through per-level face caches, so a point shared by cells of one
// level is evaluated once. Where a split cell meets an unsplit one it
// replaces the values on the shared face by ones interpolated from the face's
// corners, so both sides cross the threshold at the same places.

#include <cstdint>
#include <list>
#include <vector>

#include "engine/core/entity.h"
#include "engine/mesh/mesh.h"

class Blob;
class FieldArray;

// A scalar field in world coordinates as the user sees them (z not negated).
typedef float (*FieldFunction)(float x, float y, float z);

class Fluid : public Mesh {
 public:
  // Octree levels that have face caches; a cell deeper than the last one is
  // never split.
  static constexpr int kLevels = 20;
  // Slots per cache axis; the eye's coordinate has slot kCentreSlot.
  static constexpr int kSlots = 62;
  static constexpr int kCentreSlot = 31;
  using LevelCache = float[kSlots][kSlots];

  int32_t centre_index[kLevels] = {};
  // Per level, values on cell faces perpendicular to y ([x slot][z slot]),
  // to z ([x slot][y slot]) and to x ([y slot][z slot]); kLevels tables each,
  // owned. They start zeroed: the root reads its lower faces from them before
  // anything was written.
  LevelCache* y_face_cache = nullptr;
  LevelCache* z_face_cache = nullptr;
  LevelCache* x_face_cache = nullptr;
  FieldFunction field_function = nullptr;
  std::list<Blob*> blobs;  // in the order they were created or copied; not owned
  int32_t mode = 0;        // 0 blob field, 2 field array
  FieldArray* field_array = nullptr;  // owned; replaced by the next FluidArray
  float threshold = 0.5f;
  // The extraction that last wrote each cache entry. An entry no cell wrote
  // during the present extraction (its writer lay outside the view, or the
  // entry still holds an earlier extraction's field) is evaluated instead of
  // read.
  using LevelStamps = uint32_t[kSlots][kSlots];
  LevelStamps* y_face_stamp = nullptr;
  LevelStamps* z_face_stamp = nullptr;
  LevelStamps* x_face_stamp = nullptr;
  uint32_t extraction = 0;  // number of the present extraction; never 0 once one ran

  // A new fluid under the root (no recorded parent) with one empty surface,
  // the blob field and threshold 0.5.
  static Fluid* CreateFluid();

  // Samples data (width x height x depth floats, the caller's: never copied,
  // written or freed here) from now on; an array attached earlier is freed.
  void FluidArray(float* data, int32_t width, int32_t height, int32_t depth);
  // Installs the field; the render still prepares the blobs or the array by
  // mode, which a custom function may use or ignore.
  void FluidFunction(FieldFunction function) { field_function = function; }
  void FluidThreshold(float value) { threshold = value; }

  // One table of each of the three caches per level, zeroed, with their
  // stamps.
  void AllocLevelCaches();

  // Rebuilds the surface for camera_in_use without touching GL: the
  // extraction half of Render. With no camera in use, an unusable range or a
  // field that gives no finite crossings the surface comes out empty. A field
  // function that frees this fluid (itself or through ClearWorld) ends the
  // extraction, and the fluid is gone when this returns.
  void ExtractSurface();
  // The extraction for camera_in_use, then the draw.
  void Render() override;
  // Frees the surface, the caches and the field array; the blobs stay, no
  // longer belonging to any fluid. Called from the field function during an
  // extraction, the fluid leaves the scene at once and its memory goes when
  // the extraction ends.
  void FreeEntity() override;

  // --- steps of the extraction (fluid_extract.cpp) --------------------------
  // One cell: centre (x, y, z), half-size h, corner values c[8] in the corner
  // order (bit 0 of the index for x, bit 1 for y, bit 2 for z; set = high).
  void MarchOctree(float x, float y, float z, float h, const float c[8]);
  // Appends the triangles of one cell with corners (x0, y0, z0) and
  // (x1, y1, z1) and values in the corner order.
  void PolygoniseCell(float x0, float y0, float z0, float x1, float y1, float z1, const float values[8]);
  // The value at a face centre that makes the crossings inside the face meet
  // those of the face's edges: a at (-, -), b at (+, -), c at (-, +), d at
  // (+, +), the face's first axis fastest.
  float FaceCentreValue(float a, float b, float c, float d) const;

 private:
  // The extraction; false when the field function freed the fluid, which is
  // then deleted.
  bool Extract();
  void ExtractInto();
  // The draw of the extracted surface (Render's second half).
  void DrawSurface();
  // The caches and the field array.
  void ReleaseCaches();
  // What FreeEntity releases besides the entity's own unlinking: the caches,
  // the field array, the surfaces and the collision tree, then the fluid.
  void ReleaseAndDelete();

  // The field a cell evaluates: the present extraction's, or (a cell
  // polygonised on its own) the one installed now. Null is an empty field.
  FieldFunction CellField() const { return extracting_ ? march_field_ : field_function; }

  // The smooth normals of a batched extraction, found at its end.
  void FinishBatchedNormals(Surface* s);

  bool extracting_ = false;    // inside Extract
  // The field of the present extraction, taken once at its start: a field
  // function that installs another (or none) on its own fluid changes the
  // next extraction, never the cells of this one.
  FieldFunction march_field_ = nullptr;
  // The field is the built-in blob field, which has no side effects: the
  // extraction asks for its values many points at a time.
  bool batched_ = false;
  bool free_pending_ = false;  // freed during Extract: released at its end
};

class Blob : public Entity {
 public:
  float charge = 0.0f;       // may be negative
  Fluid* fluid = nullptr;    // the fluid whose blobs hold this one; null once it is freed

  // A new blob of fluid (none when null) under parent (the root when null),
  // with the culling radius sqrt(3) x |charge|.
  static Blob* CreateBlob(Fluid* fluid, float charge, Entity* parent);

  // A copy of the same charge, in the same fluid.
  Blob* CopyEntity(Entity* parent) override;
  // Leaves its fluid's blobs, then frees as any entity.
  void FreeEntity() override;
};

class FieldArray : public Entity {
 public:
  float* data = nullptr;  // the caller's samples; never copied, written or freed
  int32_t width = 0;      // samples along x
  int32_t height = 0;     // along y
  int32_t depth = 0;      // along z
  // Sample (i, j, k) is data[i + width * (j + height * k)]. mat holds the
  // fluid's inverse world matrix during the fluid's render.

  // A field array is never copied: null.
  FieldArray* CopyEntity(Entity* parent) override;
  // Only deletes the record: it is in no registry or tree, and data is the
  // caller's.
  void FreeEntity() override;
};

// The blob field: the sum over blob_render_list of charge / squared distance
// from the blob's world position. At a blob's own position it is infinite.
float BlobFieldSum(float x, float y, float z);
// The blob field at many points at once, for the extraction, which asks for
// it at thousands of points per render. Take copies the world positions and
// charges of blob_render_list; Sum then gives each point exactly what
// BlobFieldSum gives there, to the bit: the same operations on the same
// values in the same order for every point, with the points (not the blobs)
// spread over the processor's vector lanes.
class BlobFieldBatch {
 public:
  // Eight lanes where the processor has AVX, four otherwise; tests clear it
  // to run the four-lane path too.
  static bool wide;

  void Take();
  void Sum(const float* x, const float* y, const float* z, size_t n, float* out) const;

 private:
  // Per blob, as BlobFieldSum reads them: x, y and z of the world position
  // (z back to the user's sign), and the charge.
  std::vector<float> bx_, by_, bz_, charge_;
};

// The field-array field: current_field_array sampled trilinearly at the
// point carried into the fluid's space; 0 off the array.
float FieldArraySample(float x, float y, float z);

// State of the fluid being rendered, read by the built-in fields (which get
// nothing but coordinates): a built-in field is valid only during its own
// fluid's render.
extern std::vector<Blob*> blob_render_list;
extern FieldArray* current_field_array;
extern int32_t march_level;
extern float fluid_eye_x, fluid_eye_y, fluid_eye_z;
