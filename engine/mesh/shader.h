#ifndef ENGINE_MESH_SHADER_H
#define ENGINE_MESH_SHADER_H
// GLSL materials: compiled shader objects, linked programs with the table of
// their active variables, and the Shader record that surfaces and terrains
// draw with (texture units, values sent once or before every draw).
//
// Each load compiles new shader objects, so a shader object belongs to exactly
// one program; the Shader owns its program, and freeing the Shader deletes the
// program's shader objects with it.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "engine/core/freed.h"

class Matrix;
class ProgramObject;
class Surface;
class Texture;

// One compiled GL shader.
class ShaderObject {
 public:
  static constexpr int32_t kVertex = 1;
  static constexpr int32_t kFragment = 2;

  uint32_t shader_id = 0;
  int32_t kind = kVertex;
  // Programs this shader was attached to with a successful link; not owned.
  std::list<ProgramObject*> programs;
  // The file name as the caller gave it; empty when compiled from a string.
  std::string name;

  // Every shader object compiled successfully and not yet deleted.
  static std::list<ShaderObject*> shader_object_list;

  // The longest shader file read: 16 MiB, far past any real source. It is
  // read whole into memory, so a longer file is refused from its length.
  static constexpr long kMaxSourceFileBytes = 16L * 1024 * 1024;

  // A new compiled shader, or null: a file that cannot be opened (no
  // regular file), one of 12 bytes or fewer or longer than
  // kMaxSourceFileBytes, or source that does not compile. A failed compile
  // prints the driver's log once on standard output, a file too long for
  // the reader one line.
  static ShaderObject* LoadVertexFile(std::string file);
  static ShaderObject* LoadFragmentFile(std::string file);
  static ShaderObject* CompileVertexSource(std::string source);
  static ShaderObject* CompileFragmentSource(std::string source);
};

// The text a driver is given for a shader of one stage (ShaderObject::kVertex
// or kFragment): the caller's source behind a short comment naming the
// stage, on its first line. Drivers that remember compiles by their text
// alone (in memory and in a cache on disk that later processes share) would
// otherwise take a text once compiled for one stage as already compiled for
// the other and read freed memory when it is linked. The comment gives every
// stage texts of its own, and as it breaks no line, the line numbers in a
// driver's log are the caller's (columns on the first line read the
// comment's length more). A directive may still begin that line. Any other
// kind is returned as it is.
std::string StageSource(int32_t kind, const std::string& source);
// The caller's source again: the text less a stage comment StageSource put
// before it.
std::string CallerSource(const std::string& stage_source);

// Deletes a shader object: it leaves shader_object_list and every program in
// program_list that lists it among its vertex (fragment) shaders detaches it.
// Null does nothing.
void DeleteVertexShaderObject(ShaderObject* s);
void DeleteFragmentShaderObject(ShaderObject* s);

// One GL program.
class ProgramObject {
 public:
  static constexpr int32_t kUniform = 1;
  static constexpr int32_t kAttribute = 2;

  uint32_t program_id = 0;  // never 0 for a created program
  std::list<ShaderObject*> vertex_shaders;    // attached with a successful link
  std::list<ShaderObject*> fragment_shaders;  // likewise
  std::string name;  // the owning Shader's name followed by its program number
  // Active variables of the last successful link: 1 uniform, 2 attribute.
  std::map<std::string, int32_t> variables;

  // Every program created and not yet freed, in creation order.
  static std::list<ProgramObject*> program_list;

  // A new program, or null when GL gives none.
  static ProgramObject* Create(std::string name);

  // Attach, link and validate; 1 when the link succeeded. A shader whose link
  // fails is detached again and deleted (the program is linked once more
  // without it, so it keeps working as before), and the link log is printed
  // once on standard output. A shader whose text is that of an attached
  // shader of the other stage is deleted the same way without any link.
  int32_t AttachVertexShader(ShaderObject* s);
  int32_t AttachFragmentShader(ShaderObject* s);
  // variables := the active uniforms and attributes GL reports.
  void UpdateVariables();
  void DetachShader(ShaderObject* s);
  void DetachVertexShader(ShaderObject* s);
  void DetachFragmentShader(ShaderObject* s);

  // Thin forwarders; each looks the location up by name every call.
  void Activate();
  void Deactivate();  // back to current_program
  int32_t GetUniformLocation(const std::string& var) const;
  int32_t GetAttribLocation(const std::string& var) const;
  void Uniform1i(const std::string& var, int32_t v0);
  void Uniform2i(const std::string& var, int32_t v0, int32_t v1);
  void Uniform3i(const std::string& var, int32_t v0, int32_t v1, int32_t v2);
  void Uniform4i(const std::string& var, int32_t v0, int32_t v1, int32_t v2, int32_t v3);
  void Uniform1iv(const std::string& var, const int32_t* v);
  void Uniform2iv(const std::string& var, const int32_t* v);
  void Uniform3iv(const std::string& var, const int32_t* v);
  void Uniform4iv(const std::string& var, const int32_t* v);
  void Uniform1fv(const std::string& var, const float* v);
  void Uniform2fv(const std::string& var, const float* v);
  void Uniform3fv(const std::string& var, const float* v);
  void Uniform4fv(const std::string& var, const float* v);
  void UniformMatrix2fv(const std::string& var, const float* m);
  void UniformMatrix3fv(const std::string& var, const float* m);
  void UniformMatrix4fv(const std::string& var, const float* m);
  // Each value is truncated toward zero and cut to 16 bits.
  void VertexAttrib1s(const std::string& var, float v0);
  void VertexAttrib2s(const std::string& var, float v0, float v1);
  void VertexAttrib3s(const std::string& var, float v0, float v1, float v2);
  void VertexAttrib4s(const std::string& var, float v0, float v1, float v2, float v3);
  void VertexAttrib1d(const std::string& var, double v0);
  void VertexAttrib2d(const std::string& var, double v0, double v1);
  void VertexAttrib3d(const std::string& var, double v0, double v1, double v2);
  void VertexAttrib4d(const std::string& var, double v0, double v1, double v2, double v3);

  // Float values by the variables table: a uniform gets glUniform*f, an
  // attribute glVertexAttrib*f, a name the last link did not report nothing.
  // The program must be current.
  void SetFloat(const std::string& var, float x);
  void SetFloat2(const std::string& var, float x, float y);
  void SetFloat3(const std::string& var, float x, float y, float z);
  void SetFloat4(const std::string& var, float x, float y, float z, float w);
  // Points the attribute at one array of the surface (kinds as in
  // Shader::UseSurface), from its buffer object when it has one.
  void SurfaceAttribute(const std::string& var, Surface* surf, int32_t kind);
  // Points the attribute into a terrain vertex array (8 floats per vertex).
  void VertexArrayAttribute(const std::string& var, const std::vector<float>* vertices,
                            int32_t kind);

 private:
  int32_t Attach(ShaderObject* s, std::list<ShaderObject*>& listed);
  // Sends n floats (1-4) to var by the variables table.
  void SetFloatN(const std::string& var, int n, const float* v);
};

// A texture bound to one texture unit of a Shader.
struct ShaderTextureSlot {
  std::string name;        // the sampler uniform
  Texture* tex = nullptr;  // not owned
  int32_t index = 0;       // texture unit, also the value written into the sampler
  int32_t is_3d = 0;       // 1 for a 3D material
};

// A value a Shader sends at every draw. values hold pointers to the caller's
// variables (types 0-7), a surface and an array kind (type 9), or nothing
// (the matrices, types 10-13).
union ShaderValue {
  float* f;
  int32_t* i;
  Surface* surface;
  intptr_t number;
};

struct ShaderParam {
  std::string name;
  int32_t type = 0;
  ShaderValue values[4] = {};
};

// The GLSL material.
class Shader {
 public:
  static constexpr int kSlots = 255;

  // Parameter types.
  static constexpr int32_t kParamFloat = 0;    // .. 3: 1-4 floats
  static constexpr int32_t kParamInteger = 4;  // .. 7: 1-4 ints
  static constexpr int32_t kParamSurface = 9;
  static constexpr int32_t kParamModel = 10;
  static constexpr int32_t kParamView = 11;
  static constexpr int32_t kParamProjection = 12;
  static constexpr int32_t kParamModelView = 13;

  int32_t slot_count = 0;                  // slot calls made; nothing reads it
  ShaderTextureSlot* slots[kSlots] = {};   // slot k feeds GL_TEXTURE0 + k; owned
  ProgramObject* program = nullptr;        // owned; null only when GL gave none
  int32_t program_no = 0;
  std::string name;
  uint8_t textures_changed = 0;  // send the sampler values at the next draw
  std::vector<ShaderParam> params;  // sent at every draw, in the order added

  // Every live shader is known, so that a texture or surface being freed
  // leaves every shader that refers to it.
  Shader();
  ~Shader();
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;
  // What a free notice does to the shaders and to those holding them: a freed
  // material leaves every surface, terrain and ambient_shader; a freed texture
  // leaves every slot (the slot stays, empty); a freed surface ends every
  // UseSurface parameter naming it.
  static void ForgetFreed(FreedKind kind, const void* object);

  // --- program side (shader.cpp) --------------------------------------------
  // A new material with its program; an empty name becomes "NoName". Never
  // null.
  static Shader* CreateShaderMaterial(std::string name);
  // Compiles and attaches the files given; an empty name skips that stage.
  void LoadShader(std::string vertex_file, std::string fragment_file);
  // The same from source strings.
  void CreateShader(std::string vertex_source, std::string fragment_source);
  // The ambient shader's program stays current between draws and is set only
  // when it is not current already; any other shader's program is set every
  // time, until the RestoreProgram that follows.
  void BindProgram();
  void RestoreProgram();
  // Frees the shader, its program and its shader objects, and clears every
  // reference the engine holds to it (surfaces, terrains, ambient_shader).
  // A shader without a program is left alone.
  void FreeShader();

  // --- material side (shader_material.cpp) ----------------------------------
  // Slot index := a new slot record for texture; the replaced record is
  // released. An index outside 0-254 is refused (null).
  Texture* ShaderTexture(std::string sampler, int32_t index, Texture* tex);
  void ShaderMaterial(std::string sampler, int32_t index, Texture* tex);

  // Immediate setters: the value goes into the program at once.
  void SetFloat(const std::string& var, float x);
  void SetFloat2(const std::string& var, float x, float y);
  void SetFloat3(const std::string& var, float x, float y, float z);
  void SetFloat4(const std::string& var, float x, float y, float z, float w);
  void SetInteger(const std::string& var, int32_t x);
  void SetInteger2(const std::string& var, int32_t x, int32_t y);
  void SetInteger3(const std::string& var, int32_t x, int32_t y, int32_t z);
  void SetInteger4(const std::string& var, int32_t x, int32_t y, int32_t z, int32_t w);

  // Parameters: recorded once, read through the pointers at every draw. The
  // variables must outlive the shader's use.
  void UseFloat(const std::string& var, float* x);
  void UseFloat2(const std::string& var, float* x, float* y);
  void UseFloat3(const std::string& var, float* x, float* y, float* z);
  void UseFloat4(const std::string& var, float* x, float* y, float* z, float* w);
  void UseInteger(const std::string& var, int32_t* x);
  void UseInteger2(const std::string& var, int32_t* x, int32_t* y);
  void UseInteger3(const std::string& var, int32_t* x, int32_t* y, int32_t* z);
  void UseInteger4(const std::string& var, int32_t* x, int32_t* y, int32_t* z, int32_t* w);
  // Kind 1 positions, 2 texture set 0, 3 texture set 1, 4 normals, 5 colours
  // as rgb, 6 colours as rgba; a null surface means the one being drawn.
  void UseSurface(const std::string& var, Surface* surf, int32_t kind);
  // Kind 0 model, 1 view, 2 projection, 3 model-view; any other is refused.
  void UseMatrix(const std::string& var, int32_t kind);

  // Around every draw of a surface (surface set, vertices null) or a terrain
  // (surface null, vertices its vertex array). TurnOn leaves the matrix mode
  // at GL_TEXTURE and the active unit at the last unit it set up.
  void TurnOn(const Matrix& model, Surface* surf, const std::vector<float>* vertices);
  void TurnOff();

 private:
  Shader* prev_shader_ = nullptr;
  Shader* next_shader_ = nullptr;

  void AddParam(const std::string& var, int32_t type, ShaderValue v0 = {}, ShaderValue v1 = {},
                ShaderValue v2 = {}, ShaderValue v3 = {});
  void SetSlot(const std::string& sampler, int32_t index, Texture* tex, int32_t is_3d);
  void SetIntegerN(const std::string& var, int n, const int32_t* v);
  void SetFloatN(const std::string& var, int n, const float* v);
};

// The program of ambient_shader last made current by Shader::BindProgram; 0
// is the fixed-function pipeline.
extern uint32_t current_program;
// Running number of the next Shader; never lowered.
extern int32_t next_program_no;

// A 3D texture whose depth layers are count frames of frame_width x
// frame_height cut from an image, left to right then top to bottom (first is
// not used). Never null; the count is cut to the whole frames the image
// holds, and an unreadable image or one without a whole frame gives an empty
// texture. Not listed in tex_list.
Texture* LoadMaterial(std::string file, int32_t flags, int32_t frame_width, int32_t frame_height,
                      int32_t first, int32_t count);

#endif  // ENGINE_MESH_SHADER_H
