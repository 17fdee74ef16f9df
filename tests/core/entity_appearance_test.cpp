// The appearance operations of entities: their brush, their order, and how
// the recursive argument reaches descendants. CPU only: textures here are
// plain records with made-up GL names, and no GL context exists.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/pivot.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

namespace {

// A pivot with a child mesh and a grandchild pivot, plus a second child;
// freed through the top pivot.
struct Family {
  Pivot* top = Pivot::CreatePivot(nullptr);
  Mesh* child = Mesh::CreateCube(top);
  Pivot* grandchild = Pivot::CreatePivot(child);
  Pivot* second = Pivot::CreatePivot(top);
  std::vector<Entity*> descendants() const { return {child, grandchild, second}; }
  ~Family() { top->FreeEntity(); }
};

// A frame strip of `frames` frames with GL names base + 1, base + 2, ...;
// `texture` is its first frame's name, as loading sets it.
struct Strip {
  Texture tex;
  std::vector<uint32_t> names;
  Strip(int frames, uint32_t base) : names(static_cast<size_t>(frames)) {
    for (int i = 0; i < frames; ++i) names[static_cast<size_t>(i)] = base + 1 + static_cast<uint32_t>(i);
    tex.texture = base;
    tex.no_frames = frames;
    tex.frames = frames > 1 ? names.data() : nullptr;
  }
};

class EntityAppearanceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root_ent->child_list.empty() && Entity::entity_list.empty()); }
  void TearDown() override { EXPECT_TRUE(root_ent->child_list.empty() && Entity::entity_list.empty()); }
};

TEST_F(EntityAppearanceTest, SettersReachDescendantsOnlyWhenRecursive) {
  const struct {
    const char* name;
    std::function<void(Entity*, int)> apply;
    std::function<bool(const Entity*)> changed;
  } cases[] = {
      {"EntityColor", [](Entity* e, int r) { e->EntityColor(255, 128, 0, r); },
       [](const Entity* e) {
         return e->brush.red == 1.0f && e->brush.green == static_cast<float>(128.0 / 255.0) &&
                e->brush.blue == 0.0f;
       }},
      {"EntityRed", [](Entity* e, int r) { e->EntityRed(51, r); },
       [](const Entity* e) { return e->brush.red == 0.2f && e->brush.green == 1.0f; }},
      {"EntityGreen", [](Entity* e, int r) { e->EntityGreen(51, r); },
       [](const Entity* e) { return e->brush.green == 0.2f && e->brush.blue == 1.0f; }},
      {"EntityBlue", [](Entity* e, int r) { e->EntityBlue(51, r); },
       [](const Entity* e) { return e->brush.blue == 0.2f && e->brush.red == 1.0f; }},
      {"EntityColorAlpha", [](Entity* e, int r) { e->EntityColorAlpha(0, 51, 255, 0.25f, r); },
       [](const Entity* e) {
         return e->brush.red == 0.0f && e->brush.green == 0.2f && e->brush.blue == 1.0f &&
                e->brush.alpha == 0.25f;
       }},
      // Alpha and shininess are already 0-1: not divided by 255.
      {"EntityAlpha", [](Entity* e, int r) { e->EntityAlpha(0.5f, r); },
       [](const Entity* e) { return e->brush.alpha == 0.5f; }},
      {"EntityShininess", [](Entity* e, int r) { e->EntityShininess(0.75f, r); },
       [](const Entity* e) { return e->brush.shine == 0.75f; }},
      {"EntityBlend", [](Entity* e, int r) { e->EntityBlend(3, r); },
       [](const Entity* e) { return e->brush.blend == 3; }},
      {"EntityFX", [](Entity* e, int r) { e->EntityFX(1 | 16, r); },
       [](const Entity* e) { return e->brush.fx == 17; }},
      {"EntityOrder", [](Entity* e, int r) { e->EntityOrder(-1, r); },
       [](const Entity* e) { return e->order == -1; }},
  };
  for (const auto& c : cases) {
    for (int recursive : {0, 1, 2}) {
      SCOPED_TRACE(::testing::Message() << c.name << " recursive " << recursive);
      Family f;
      c.apply(f.top, recursive);
      EXPECT_TRUE(c.changed(f.top));
      for (const Entity* d : f.descendants()) EXPECT_EQ(c.changed(d), recursive == 1) << d->class_name;
    }
  }
}

TEST_F(EntityAppearanceTest, EntityBlendAlsoSetsMeshSurfaces) {
  Mesh* mesh = Mesh::CreateCylinder(6, 1, nullptr);
  mesh->EntityBlend(3);
  EXPECT_EQ(mesh->brush.blend, 3);
  EXPECT_EQ(mesh->GetSurface(1)->brush->blend, 3);
  EXPECT_EQ(mesh->GetSurface(2)->brush->blend, 3);

  Family f;
  f.top->EntityBlend(2, 0);  // a pivot has only its own brush
  EXPECT_EQ(f.child->GetSurface(1)->brush->blend, 0);
  f.top->EntityBlend(2, 1);  // a mesh further down takes it on its surfaces
  EXPECT_EQ(f.child->GetSurface(1)->brush->blend, 2);
  mesh->FreeEntity();
}

TEST_F(EntityAppearanceTest, EntityTextureChoosesTheFrame) {
  const struct {
    const char* name;
    int frames;
    int frame;
    int index;
    int32_t cache;  // expected cache_frame[index]; base name is 100
  } cases[] = {
      {"strip, frame clamped down", 3, 5, 2, 103},
      {"strip, chosen frame", 3, 1, 0, 102},
      {"strip, negative frame", 3, -4, 7, 101},
      {"two frames show the chosen one", 2, 1, 2, 102},
      {"single image", 1, 6, 4, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Strip strip(c.frames, 100);
    Family f;
    f.top->EntityTexture(&strip.tex, c.frame, c.index, 1);
    for (Entity* e : {static_cast<Entity*>(f.top), static_cast<Entity*>(f.grandchild)}) {
      EXPECT_EQ(e->brush.tex[c.index], &strip.tex);
      EXPECT_EQ(e->brush.cache_frame[c.index], c.cache);
      EXPECT_EQ(e->brush.no_texs, c.index + 1);
    }
  }

  // A lower slot afterwards keeps the count; slots outside 0-7 and null
  // textures change nothing.
  Strip strip(1, 9);
  Pivot* p = Pivot::CreatePivot(nullptr);
  p->EntityTexture(&strip.tex, 0, 3);
  p->EntityTexture(&strip.tex, 0, 1);
  EXPECT_EQ(p->brush.no_texs, 4);
  const Brush before = p->brush;
  p->EntityTexture(&strip.tex, 0, 8);
  p->EntityTexture(&strip.tex, 0, -1);
  p->EntityTexture(nullptr, 0, 0);
  EXPECT_EQ(Brush::CompareBrushes(&p->brush, &before), 1);
  EXPECT_EQ(p->brush.tex[0], nullptr);
  p->FreeEntity();
}

TEST_F(EntityAppearanceTest, PaintEntityCopiesEverySetting) {
  Strip textures[8] = {{1, 10}, {1, 20}, {1, 30}, {1, 40}, {1, 50}, {1, 60}, {1, 70}, {4, 80}};
  Brush* paint = Brush::CreateBrush(255, 0, 51);
  paint->name = "paint";
  paint->BrushAlpha(0.5f);
  paint->BrushShininess(0.25f);
  paint->BrushFX(2);
  for (int i = 0; i < 8; ++i) paint->BrushTexture(&textures[i].tex, 2, i);
  paint->blend_src = 0x0302;
  paint->blend_dst = 0x0304;
  paint->BrushBlend(6);

  Mesh* mesh = Mesh::CreateCube(nullptr);
  mesh->PaintEntity(paint, 0);
  const Brush& b = mesh->brush;
  EXPECT_EQ(Brush::CompareBrushes(&b, paint), 1);
  EXPECT_EQ(b.no_texs, 8);
  EXPECT_EQ(b.name, "paint");
  EXPECT_EQ(b.cache_frame[7], 83);  // the strip's frame 2
  EXPECT_EQ(b.blend, 6);
  EXPECT_EQ(b.blend_src, 0x0302);
  EXPECT_EQ(b.blend_dst, 0x0304);
  // The surfaces keep their own brushes.
  EXPECT_EQ(mesh->GetSurface(1)->brush->no_texs, 0);
  EXPECT_FLOAT_EQ(mesh->GetSurface(1)->brush->green, 1.0f);

  mesh->PaintEntity(nullptr);  // ignored
  EXPECT_EQ(mesh->brush.no_texs, 8);

  // The brush handed out is equal but separate.
  Brush* got = mesh->GetEntityBrush();
  EXPECT_NE(got, &mesh->brush);
  EXPECT_EQ(Brush::CompareBrushes(got, &mesh->brush), 1);
  EXPECT_EQ(got->blend_src, 0x0302);
  got->BrushColor(0, 0, 0);
  EXPECT_FLOAT_EQ(mesh->brush.red, 1.0f);

  got->FreeBrush();
  paint->FreeBrush();
  mesh->FreeEntity();
}

}  // namespace
