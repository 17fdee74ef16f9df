// Loading models through the reader a file name's ending picks, flattening a
// loaded hierarchy into one static mesh, and repeating a mesh: a second
// entity that draws the same surfaces and collides with the same tree.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/content/chunked_model.h"
#include "engine/content/md2.h"
#include "engine/content/model_3ds.h"
#include "engine/content/x_file.h"
#include "engine/core/collision.h"
#include "engine/core/file.h"
#include "engine/core/pick.h"
#include "engine/core/string_helpers.h"
#include "engine/mesh/animation.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

Entity* ReadModel(Mesh::ModelReader reader, const std::string& name, Entity* parent) {
  switch (reader) {
    case Mesh::ModelReader::k3DS:
      return Load3DS(name, parent);
    case Mesh::ModelReader::kMD2:
      return LoadMD2(name, parent);
    case Mesh::ModelReader::kXFile:
      return LoadXFile(name, parent);
    case Mesh::ModelReader::kChunked:
      break;
  }
  return LoadChunkedModel(name, parent);
}

// Whether the reader found a file to read, and its length: the MD2 reader
// opens the name unchanged, the others with backslashes taken as slashes.
bool OpensAsFile(std::string name, Mesh::ModelReader reader, int64_t* size) {
  if (reader != Mesh::ModelReader::kMD2) std::replace(name.begin(), name.end(), '\\', '/');
  std::FILE* stream = OpenRegularFile(name, size);
  if (stream == nullptr) return false;
  std::fclose(stream);
  return true;
}

// The longest file each reader takes.
int64_t LargestFile(Mesh::ModelReader reader) {
  switch (reader) {
    case Mesh::ModelReader::k3DS:
      return kMax3dsBytes;
    case Mesh::ModelReader::kMD2:
      return kMaxMd2Bytes;
    case Mesh::ModelReader::kXFile:
      return kMaxXFileBytes;
    case Mesh::ModelReader::kChunked:
      break;
  }
  return kMaxChunkedModelBytes;
}

const char* ReaderName(Mesh::ModelReader reader) {
  switch (reader) {
    case Mesh::ModelReader::k3DS:
      return "a 3DS model";
    case Mesh::ModelReader::kMD2:
      return "an MD2 model";
    case Mesh::ModelReader::kXFile:
      return "a DirectX text model";
    case Mesh::ModelReader::kChunked:
      break;
  }
  return "a chunked model";
}

// A file that is there but gives no model says so in one line on standard
// output, the channel of the file layer's lines. A missing file says
// nothing more here: the file layer has written its line already. The line
// names the reader the ending chose, since a file read by the wrong reader
// (a DirectX file through LoadAnimMesh) otherwise looks like a broken file.
Entity* ReadOrSay(const char* command, Mesh::ModelReader reader, const std::string& name, Entity* parent) {
  Entity* model = ReadModel(reader, name, parent);
  int64_t size = 0;
  if (model != nullptr || !OpensAsFile(name, reader, &size)) return model;
  const bool chunked = reader == Mesh::ModelReader::kChunked;
  const bool animated = std::string(command) == "LoadAnimMesh";
  std::string line = std::string(command) + ": '" + name + "' read as " + ReaderName(reader) + " (" +
                     (!chunked ? "by its ending"
                      : animated ? "every name not ending in .3ds or .md2"
                                 : "every name not ending in .3ds, .x or .md2") +
                     ") gives no model: Null";
  if (chunked && animated && Right(name, 2) == ".x") line += "; LoadMesh reads .x files as DirectX text";
  // A model that is merely too long would otherwise read as a broken one.
  if (size > LargestFile(reader)) {
    line += "; the reader takes files of at most " + std::to_string(LargestFile(reader) >> 20) + " MiB";
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return nullptr;
}

// One frame's positions of one surface, to be shown later by pointer: the
// posed positions of its anim surface, or the surface's own first block
// when it has no anim surface. Only what drawing the positions needs.
Surface* Snapshot(const Surface* from, bool posed) {
  Surface* shot = new Surface();
  if (from == nullptr) return shot;
  shot->no_verts = from->no_verts;
  if (posed) {
    shot->vert_coords = from->vert_coords;
  } else {
    // A morph surface holds every key block; the first is the rest shape.
    const size_t floats = static_cast<size_t>(from->no_verts > 0 ? from->no_verts : 0) * 3;
    const size_t kept = floats < from->vert_coords.size() ? floats : from->vert_coords.size();
    shot->vert_coords.assign(from->vert_coords.begin(), from->vert_coords.begin() + static_cast<std::ptrdiff_t>(kept));
  }
  shot->vert_array_size = from->vert_array_size;
  shot->tri_array_size = from->tri_array_size;
  shot->vmin = from->vmin;
  shot->vmax = from->vmax;
  shot->vbo_enabled = from->vbo_enabled;
  shot->reset_vbo = -1;
  return shot;
}

// Poses the mesh at every frame of sequence 0 and keeps a snapshot of each
// surface per frame; the mesh then shows frames by exchanging pointers.
// Its anim surfaces become the drawn entries (one per surface, showing
// frame 0) followed by the frame blocks, one snapshot per surface each, the
// layout that baked posing and freeing expect.
void BakeFrames(Mesh* mesh) {
  const int64_t first = mesh->anim_seqs_first.empty() ? 0 : mesh->anim_seqs_first[0];
  int64_t last = mesh->anim_seqs_last.empty() ? 0 : mesh->anim_seqs_last[0];
  // At least one block, so the drawn entries always have a frame to show.
  if (last < first) last = first;
  const size_t n = mesh->surf_list.size();

  std::vector<Surface*> blocks;
  blocks.reserve(n * static_cast<size_t>(last - first + 1));
  for (int64_t f = first; f <= last; ++f) {
    AnimateMesh(mesh, static_cast<float>(f), static_cast<int>(first), static_cast<int>(last));
    // A surface beyond the anim surfaces draws from its own positions; its
    // snapshot keeps those, so every block holds one entry per surface.
    auto anim = mesh->anim_surf_list.begin();
    for (const Surface* base : mesh->surf_list) {
      const Surface* posed = nullptr;
      if (anim != mesh->anim_surf_list.end()) posed = *anim++;
      blocks.push_back(posed != nullptr ? Snapshot(posed, true) : Snapshot(base, false));
    }
  }

  // The former anim surfaces are the mesh's own, unless it shares its
  // surfaces with another (no_surfs -1) and so owns none of them.
  std::list<Surface*> former;
  former.swap(mesh->anim_surf_list);
  if (mesh->no_surfs >= 0) {
    const size_t aliased = mesh->AliasedAnimSurfaces(mesh->surf_list.size(), former.size());
    const OwnSurfaceFrees own;
    size_t index = 0;
    for (Surface* surf : former) {
      if (index++ >= aliased) delete surf;
    }
  }
  mesh->anim_surf_list.assign(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(n));
  mesh->anim_surf_list.insert(mesh->anim_surf_list.end(), blocks.begin(), blocks.end());
  mesh->anim = Mesh::kAnimBaked;
}

}  // namespace

Mesh::ModelReader Mesh::ChooseModelReader(const std::string& name, bool animated) {
  if (Right(name, 4) == ".3ds") return ModelReader::k3DS;
  if (animated) return Right(name, 4) == ".md2" ? ModelReader::kMD2 : ModelReader::kChunked;
  if (Right(name, 2) == ".x") return ModelReader::kXFile;
  return ChooseModelReader(name, true);
}

Entity* Mesh::LoadAnimMesh(const std::string& name, Entity* parent) {
  return ReadOrSay("LoadAnimMesh", ChooseModelReader(name, true), name, parent);
}

Mesh* Mesh::LoadMesh(const std::string& name, Entity* parent) {
  const ModelReader reader = ChooseModelReader(name, false);
  if (reader != ModelReader::k3DS && reader != ModelReader::kXFile) {
    // The reader LoadAnimMesh would take, with no parent, then flattened.
    return CollapseLoadedModel(ReadOrSay("LoadMesh", reader, name, nullptr), parent);
  }
  Entity* model = ReadOrSay("LoadMesh", reader, name, parent);
  if (model == nullptr) return nullptr;
  if (Mesh* mesh = dynamic_cast<Mesh*>(model)) return mesh;
  // These readers build one mesh; should one give anything else, the caller
  // still gets the single static mesh it asked for.
  return CollapseLoadedModel(model, parent);
}

Mesh* Mesh::CollapseLoadedModel(Entity* model, Entity* parent) {
  if (model == nullptr) return nullptr;
  model->HideEntity();
  // The collapse reads every mesh's world matrix.
  model->MQ_Update();
  Mesh* result = nullptr;
  if (Mesh* root = dynamic_cast<Mesh*>(model)) {
    result = CollapseAnimMesh(root, nullptr);
  } else {
    result = CollapseChildren(model, new Mesh());
  }
  model->FreeEntity();

  result->class_name = "Mesh";
  result->AddParent(parent);
  result->JoinList(entity_list, result->entity_place);
  if (parent != nullptr) result->mat = parent->mat;
  result->UpdateMat();
  return result;
}

Mesh* Mesh::CollapseAnimMesh(Mesh* source, Mesh* dest) {
  if (source == nullptr) return dest;
  // A bare mesh: no parent, no class name, in no registry. Whoever keeps it
  // attaches and lists it (CollapseLoadedModel does).
  if (dest == nullptr) dest = new Mesh();
  source->AddInWorldSpace(dest);
  return CollapseChildren(source, dest);
}

Mesh* Mesh::RepeatMesh(Entity* new_parent) {
  Mesh* repeat = CreateMesh(new_parent);
  if (collision_type > 0 && collision_type < kCollisionTypeCount) {
    repeat->JoinList(collision_type_lists[collision_type], repeat->collision_place);
  }
  if (pick_mode != 0) repeat->JoinList(ent_list, repeat->pick_place);

  repeat->name = name;
  repeat->class_name = class_name;
  repeat->order = order;
  repeat->brush = brush;
  repeat->anim = anim;
  repeat->anim_mode = anim_mode;
  repeat->anim_time = anim_time;
  repeat->anim_speed = anim_speed;
  repeat->anim_seq = anim_seq;
  repeat->anim_trans = anim_trans;
  repeat->anim_dir = anim_dir;
  repeat->anim_seqs_first = anim_seqs_first;
  repeat->anim_seqs_last = anim_seqs_last;
  repeat->no_seqs = no_seqs;
  repeat->anim_update = anim_update;
  repeat->cull_radius = cull_radius;
  repeat->radius_x = radius_x;
  repeat->radius_y = radius_y;
  repeat->collision_type = collision_type;
  repeat->box_x = box_x;
  repeat->box_y = box_y;
  repeat->box_z = box_z;
  repeat->box_w = box_w;
  repeat->box_h = box_h;
  repeat->box_d = box_d;
  repeat->pick_mode = pick_mode;
  repeat->obscurer = obscurer;
  repeat->min_x = min_x;
  repeat->min_y = min_y;
  repeat->min_z = min_z;
  repeat->max_x = max_x;
  repeat->max_y = max_y;
  repeat->max_z = max_z;
  repeat->hide = 0;
  repeat->anim_render = anim_mode != 0 ? 1 : 0;
  // Not in animate_list: animating the repeat later puts it there.
  repeat->anim_list = 0;

  repeat->no_surfs = -1;
  repeat->surf_list = surf_list;
  // A repeat of a repeat shares with the same owner.
  repeat->surfs_owner = surfs_owner != nullptr ? surfs_owner : this;

  if ((anim & ~kAnimBaked) != 0) {
    // Skeletal and morph posing write into anim surfaces that both meshes
    // would share; baked frames let each show its own frame.
    BakeFrames(this);
    repeat->anim = kAnimBaked;
  }
  // Each mesh has its own drawn entries; the snapshots behind them are this
  // mesh's.
  repeat->anim_surf_list = anim_surf_list;

  TreeCheck();
  repeat->col_tree = col_tree;
  repeat->reset_bounds = reset_bounds;
  return repeat;
}
