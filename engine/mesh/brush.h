#pragma once

#include <cstdint>
#include <string>

class Texture;

// The appearance record shared by entities (embedded) and surfaces (owned):
// colour, alpha, shininess, blend mode, effect bits and up to eight texture
// layers. A brush points at its textures and never owns them.
class Brush {
public:
  static constexpr int kMaxTextures = 8;

  // Blend factors used while `blend` is 6. They hold GL_ONE / GL_ZERO until
  // someone sets them, so a brush switched to the custom mode without factors
  // draws opaque instead of passing garbage to the blend function. The
  // numeric values avoid pulling GL headers into CPU-only code.
  static constexpr int32_t kBlendFactorOne = 1;   // GL_ONE
  static constexpr int32_t kBlendFactorZero = 0;  // GL_ZERO

  int32_t no_texs = 0;
  std::string name;
  float red = 1.0f;
  float green = 1.0f;
  float blue = 1.0f;
  float alpha = 1.0f;
  float shine = 0.0f;
  int32_t blend = 0;
  int32_t fx = 0;
  int32_t cache_frame[kMaxTextures] = {0, 0, 0, 0, 0, 0, 0, 0};
  Texture* tex[kMaxTextures] = {nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr};
  int32_t blend_src = kBlendFactorOne;
  int32_t blend_dst = kBlendFactorZero;

  // r, g, b on the 0-255 scale; everything else keeps its default.
  static Brush* CreateBrush(float r, float g, float b);

  // A new brush equal in every field; the textures are shared, not copied.
  Brush* Copy() const;

  // Releases the brush; its textures are left alone. A caller holding a
  // possibly-null brush tests it first: a member call cannot see null.
  void FreeBrush();

  void BrushColor(float r, float g, float b);
  void BrushAlpha(float a);
  void BrushShininess(float s);
  void BrushBlend(int32_t mode);
  void BrushFX(int32_t bits);

  // Texture slots (brush_texture.cpp). A slot index outside 0-7 or a null
  // texture is ignored: the record has exactly eight slots.
  // A default brush with LoadTexture(file, flags) in slot 0; the texture's own
  // u_scale and v_scale are set to the given values as they stand.
  static Brush* LoadBrush(std::string file, int32_t flags, float u_scale, float v_scale);
  // Puts texture in slot index and caches the GL name drawn for it: a strip's
  // frame (clamped into range), else the texture's own name.
  void BrushTexture(Texture* texture, int32_t frame, int32_t index);
  // The texture of slot index; null for an empty slot or an index outside 0-7.
  Texture* GetBrushTexture(int32_t index) const;
  // 1 when a and b draw the same (both null counts as equal), else 0. Names,
  // cached frames and custom blend factors are not compared.
  static int32_t CompareBrushes(const Brush* a, const Brush* b);

  // 0-255 colour component to the stored 0-1 value, computed in double.
  static float ColorComponent(float c) {
    return static_cast<float>(static_cast<double>(c) * (1.0 / 255.0));
  }

  // Every brush, wherever it lives (embedded, owned or free-standing), is
  // known, so that a texture being freed can leave every slot holding it.
  Brush();
  Brush(const Brush& other);
  Brush& operator=(const Brush& other);
  ~Brush();
  // Empties the slots of every brush that hold texture (texture null, cached
  // name 0): nothing draws or reads a freed texture through a brush.
  static void ForgetTexture(const Texture* texture);

private:
  // Copies every field above; a field added to the class is added here too.
  void CopyFields(const Brush& other);
  Brush* prev_brush_ = nullptr;
  Brush* next_brush_ = nullptr;
};
