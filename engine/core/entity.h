#pragma once
// The scene-graph node. Every placeable object (pivots, cameras, lights,
// meshes and everything built on them) derives from Entity.
//
// Fields are plain public members: the command layer hands out their
// addresses, so their names, types and order are part of the interface.
//
// World matrices are kept current eagerly: every placing operation recomputes
// the world matrix of the entity and of its whole subtree at once (MQ_Update),
// so nothing ever reads a stale matrix and nothing recomputes on reading.
// `mat = Scale(sx, sy, sz) x rotmat x Translation(px, py, -pz) x parent->mat`
// in the row-vector convention of Matrix; z is negated in every matrix.

#include <list>
#include <string>
#include <vector>

#include "engine/core/matrix.h"
#include "engine/mesh/brush.h"

class CollisionRecord;
class Mesh;
class Pivot;
class Surface;

class Entity {
 public:
  // --- tree -------------------------------------------------------------
  std::list<Entity*> child_list;  // direct children, in order of attachment
  Entity* parent = nullptr;       // null for an entity listed directly under the root

  // --- placement --------------------------------------------------------
  Matrix mat;     // world matrix (z negated)
  Matrix rotmat;  // local rotation relative to the parent
  float px = 0.0f, py = 0.0f, pz = 0.0f;  // local position, z as the user sees it
  float sx = 1.0f, sy = 1.0f, sz = 1.0f;  // local scale
  // Angles and quaternion recorded at creation and carried by copies; the
  // rotation actually in force is rotmat.
  float rx = 0.0f, ry = 0.0f, rz = 0.0f;
  float qw = 1.0f, qx = 0.0f, qy = 0.0f, qz = 0.0f;

  // --- appearance -------------------------------------------------------
  Brush brush;
  int order = 0;
  float alpha_order = 0.0f;
  int hide = 0;  // only the value 1 hides (this entity and its subtree)
  float cull_radius = 0.0f;
  std::string name;
  std::string class_name;

  // --- animation --------------------------------------------------------
  int anim = 0;
  int anim_render = 0;
  int anim_mode = 0;
  float anim_time = 0.0f;
  float anim_speed = 0.0f;
  int anim_seq = 0;
  int anim_trans = 0;
  int anim_dir = 1;
  std::vector<int> anim_seqs_first = std::vector<int>(1, 0);
  std::vector<int> anim_seqs_last = std::vector<int>(1, 0);
  int no_seqs = 0;
  int anim_update = 0;
  int anim_list = 0;  // 1 once the entity is in animate_list

  // --- collisions -------------------------------------------------------
  int collision_type = 0;
  float radius_x = 1.0f, radius_y = 1.0f;
  float box_x = -1.0f, box_y = -1.0f, box_z = -1.0f;
  float box_w = 2.0f, box_h = 2.0f, box_d = 2.0f;
  int no_collisions = 0;
  std::vector<CollisionRecord*> collisions;  // owned records of the last update
  float old_x = 0.0f, old_y = 0.0f, old_z = 0.0f;
  float old_pitch = 0.0f, old_yaw = 0.0f, old_roll = 0.0f;
  float new_x = 0.0f, new_y = 0.0f, new_z = 0.0f;
  int new_no = 0;
  Matrix old_mat;
  int dynamic = 0;
  float dynamic_x = 0.0f, dynamic_y = 0.0f, dynamic_z = 0.0f;
  float dynamic_yaw = 0.0f, dynamic_pitch = 0.0f, dynamic_roll = 0.0f;

  // --- picking ----------------------------------------------------------
  int pick_mode = 0;
  int obscurer = 0;

  // --- registry places ------------------------------------------------------
  // Where this entity stands in each registry it is in, so that leaving one
  // costs no search however long the list: entity_list, its holder's
  // child_list, animate_list, its collision-type list and ent_list. Each
  // list is joined with JoinList and left with LeaveList (or LeaveChildList);
  // an entry put in any other way has no place and is found by value when it
  // leaves. Taking an entity out of one of these lists, or emptying one, in
  // any other way than these helpers and EmptyList would leave its place
  // pointing at a released node.
  class ListPlace {
   public:
    std::list<Entity*>* list = nullptr;  // the list the place is in; null for none
    std::list<Entity*>::iterator at;
  };
  ListPlace entity_place, child_place, animate_place, collision_place, pick_place;
  // The first of the collision records, held by any entity, that name this
  // one (linked through the records), so that freeing it finds them at once.
  CollisionRecord* named_in = nullptr;

  // --- registries -------------------------------------------------------
  // Every entity made by a creating or copying operation, in creation order
  // (the root pivot is never in it).
  static std::list<Entity*> entity_list;
  // Every entity on which animation was started, each at most once.
  static std::list<Entity*> animate_list;

  Entity() = default;
  Entity(const Entity&) = delete;
  Entity& operator=(const Entity&) = delete;
  // Releases nothing shared: all unlinking happens in FreeEntity.
  virtual ~Entity() = default;

  // --- virtual operations, in this slot order -----------------------------
  // A new entity of the same class with this one's settings and copies of all
  // its descendants, attached under parent.
  virtual Entity* CopyEntity(Entity* parent) = 0;
  // Frees this entity and its descendants. The base version does the shared
  // clean-up only; each concrete class calls it and then deletes itself.
  virtual void FreeEntity();
  virtual void Update() {}
  virtual void Render() {}

  // --- registry membership ------------------------------------------------
  // Appends this entity to list and remembers its place there.
  void JoinList(std::list<Entity*>& list, ListPlace& place);
  // Takes this entity out of list: at its remembered place when it has one
  // there (it is then in the list once), otherwise every entry equal to it.
  void LeaveList(std::list<Entity*>& list, ListPlace& place);
  // Takes this entity out of the child list it is in (its parent's, or the
  // root's); parent is left as it is.
  void LeaveChildList();
  // Empties a registry, first forgetting the places its entities had in it.
  static void EmptyList(std::list<Entity*>& list);

  // --- building blocks for the Create/Copy operations of every class --------
  // The tail of every creating operation: attach under parent (null = listed
  // under the root with no recorded parent), join entity_list, compute the
  // world matrix. The class resolves its own null-parent rule first and sets
  // its class_name and defaults before calling this.
  void AttachNew(Entity* parent);
  // The shared deep copy into this freshly allocated entity: copies src's
  // children under this, attaches under parent, joins entity_list and the
  // collision-type and pick registries src is in, takes src's placement,
  // name, class name, order, cull radius, collision and pick settings (hide
  // becomes 0) and recomputes the world matrix from the copied local values.
  // Class-specific fields (brush, animation, ...) are the caller's.
  void CopyBaseFrom(Entity* src, Entity* parent);
  // The children step of every copy: copies of src's children, attached
  // under this fresh copy in src's order. For the top of a copy it copies the
  // whole subtree below, each entity through its own class's CopyEntity,
  // children before parents; within that, it takes over the copies already
  // made of src's children.
  void CopyChildrenFrom(Entity* src);
  // The placing step of every copy, once it is attached: the world matrices
  // of the whole copy, computed at its top (true); within a copy, this
  // entity's own only (false), the top's step bringing it into place.
  bool PlaceCopy();
  // During src's CopyEntity (and, for the top of a copy, until the next copy
  // starts): the copy made in this copy of descendant, an entity of src's
  // subtree; null when it has none.
  static Entity* CopyMadeOf(const Entity* src, const Entity* descendant);

  // --- hierarchy ----------------------------------------------------------
  Entity* GetParent() const { return parent; }
  int CountChildren() const;
  // n-th direct child, from 1; null when out of range.
  Entity* GetChild(int n) const;
  // First descendant in pre-order whose name matches exactly; null if none.
  Entity* FindChild(const std::string& child_name) const;
  // count plus the number of all descendants.
  int CountAllChildren(int count = 0) const;
  // The n-th descendant in pre-order of ent (of this when ent is null),
  // numbered from counter + 1; counter is advanced through the walk.
  Entity* GetChildFromAll(int n, int& counter, Entity* ent = nullptr);
  // Calls fn(child, data) for every child of each visible entity below this
  // one, depth first; nothing below a hidden entity is visited. Each entity
  // costs the same however deep it lies.
  void WalkVisibleTree(void (*fn)(Entity* ent, void* data), void* data);
  // Moves this entity under new_parent (the root when null), keeping its world
  // placement when global is non-zero. A new parent that is this entity or
  // one of its descendants is refused: the tree would become a cycle.
  void EntityParent(Entity* new_parent, int global = 1);
  // The attach step of creating and copying; only for an entity that is in no
  // child list yet.
  void AddParent(Entity* new_parent);
  void HideEntity() { hide = 1; }
  void ShowEntity() { hide = 0; }
  // 1 when this entity or any entity up its chain of parents has hide == 1.
  int Hidden() const;
  // Hidden() for an entity that WalkVisibleTree has just handed to its
  // function, where the entity it was listed under is known to be visible:
  // an entity listed under its own parent (or, having none, under the root)
  // then answers from its own hide, with no walk up its chain.
  bool HiddenWhereListed() const;
  // While WalkVisibleTree has handed ent to its function: ent's global scale
  // factors (EntityScaleX/Y/Z with global 1), known from the walk without a
  // walk up ent's chain; false, and nothing written, for any other entity.
  static bool WalkedScale(const Entity* ent, float& x, float& y, float& z);
  void NameEntity(const std::string& new_name) { name = new_name; }
  std::string EntityName() const { return name; }
  std::string EntityClass() const { return class_name; }
  int GetEntityType() const { return collision_type; }
  // True when ent is this entity or lies in its subtree (an entity listed
  // under the root with no recorded parent counts as the root's child).
  bool IsSelfOrAncestorOf(const Entity* ent) const;

  // --- appearance (entity_appearance.cpp) -----------------------------------
  // Each sets this entity's brush (or order); with recursive == 1 the same
  // is repeated on every descendant, children in child-list order. Colour
  // components arrive on the 0-255 scale, alpha and shininess on 0-1.
  void EntityColor(float red, float green, float blue, int recursive = 0);
  void EntityRed(float value, int recursive = 0);
  void EntityGreen(float value, int recursive = 0);
  void EntityBlue(float value, int recursive = 0);
  void EntityColorAlpha(float red, float green, float blue, float alpha, int recursive = 0);
  void EntityAlpha(float alpha, int recursive = 0);
  void EntityShininess(float shine, int recursive = 0);
  // A mesh also passes the mode to each of its surfaces' brushes.
  void EntityBlend(int blend_mode, int recursive = 0);
  void EntityFX(int fx_bits, int recursive = 0);
  // Puts texture in slot index (0-7) with the given frame of a strip; a null
  // texture or a slot outside 0-7 is ignored.
  void EntityTexture(Texture* texture, int frame = 0, int index = 0, int recursive = 0);
  // Takes every setting of paint (textures and custom blend factors too);
  // the surfaces of a mesh keep theirs. A null brush is ignored; the second
  // argument has no effect.
  void PaintEntity(const Brush* paint, int unused = 0);
  // A new brush equal to this entity's; the caller owns it.
  Brush* GetEntityBrush() const;
  void EntityOrder(int new_order, int recursive = 0);

  // --- animation (engine/mesh/animation.cpp, animation_seq.cpp) --------------
  // Puts the entity in the stepper: mode 0 stop after one pose, 1 loop,
  // 2 ping-pong, 3 once, 4 pose from the bones' own transforms; a transition
  // of trans updates first blends from the current pose. A sequence number
  // outside 0 .. no_seqs is ignored.
  void Animate(int mode = 1, float speed = 1.0f, int seq = 0, int trans = 0);
  // Poses a mesh once at time (from the sequence's first frame, wrapped into
  // it) and takes the entity out of the stepper.
  void SetAnimTime(float time, int seq = 0);
  int AnimLength() const;
  float AnimTime() const;
  // One step of a mesh's animation: pose at the time reached, then advance.
  static void UpdateAnimation(Mesh* mesh);
  // A new sequence over frames first .. last (offset by seq's first frame
  // when seq is not 0); returns its number.
  int ExtractAnimSeq(int first, int last, int seq = 0);
  // The most frames one AddAnimSeq appends, and the furthest SetAnimKey
  // grows a bone's key record past what it already holds. Every frame costs
  // eleven key entries per bone, so an unbounded count asks for gigabytes;
  // 65536 frames are over 18 minutes at 60 frames a second.
  static constexpr int kMaxAddedFrames = 65536;
  // Appends length empty frames to the time line as a new sequence; a static
  // mesh becomes a morph mesh of two equal keys instead. A length outside
  // 0 .. kMaxAddedFrames, or one that would carry the time line's end past
  // what an int holds, is refused: nothing changes and the result is 0.
  int AddAnimSeq(int length);
  // Records keys at frame from the current transforms of the bones (or, for
  // a morph mesh, of the mesh itself). A NaN frame records nothing; nor, on
  // a skeletal mesh, does a frame at or below -1, or one that would grow a
  // key record past both its present length and kMaxAddedFrames.
  void SetAnimKey(float frame, int pos_key = 1, int rot_key = 1, int scale_key = 1);
  // Appends the key frames of a chunked model file, bone by bone name; 0
  // when nothing was added.
  int LoadAnimSeq(const std::string& file);

  // --- collision settings and results (entity_collision.cpp) -----------------
  // Gives the entity a collision type (-99 to 99; other values are ignored).
  // A negative type makes it a moving target (dynamic 1) in the list of the
  // positive type. The next sweep starts where the entity stands. With
  // recursive == 1 every descendant gets the positive type (not the mark).
  void EntityType(int type, int recursive = 0);
  // ry == 0 makes a sphere of radius rx.
  void EntityRadius(float rx, float ry = 0.0f);
  // The box from (x, y, z) to (x + w, y + h, z + d) in the entity's frame.
  void EntityBox(float x, float y, float z, float w, float h, float d);
  // Drops the records; the next sweep starts where the entity stands.
  void ResetEntity();
  int CountCollisions() const { return no_collisions; }
  // Record i, from 1; 0 (or null) when i is out of range.
  float CollisionX(int i) const;
  float CollisionY(int i) const;
  float CollisionZ(int i) const;
  float CollisionNX(int i) const;
  float CollisionNY(int i) const;
  float CollisionNZ(int i) const;
  float CollisionTime(int i) const;
  Entity* CollisionEntity(int i) const;
  Surface* CollisionSurface(int i) const;
  int CollisionTriangle(int i) const;
  // An entity of the type (0-99) that this one touched, or that touched this
  // one, in the last collision passes; null when none.
  Entity* EntityCollided(int type) const;

  // --- picking (pick.cpp) ----------------------------------------------------
  // 0 not pickable, 1 sphere, 2 polygons, 3 box; joins or leaves ent_list.
  void EntityPickMode(int mode, int obscurer = 0);

  // --- matrix maintenance ------------------------------------------------
  // out := world matrix from the local values and the parent's present mat.
  void MQ_GetMatrix(Matrix& out) const;
  // Recomputes mat, then the whole subtree, parents before children.
  void MQ_Update();
  // Same as MQ_Update; the matrix is always built afresh, so the flag is moot.
  void UpdateMat(bool load_identity = false);
  // MQ_Update of each direct child of ent (not of ent itself).
  static void UpdateChildren(Entity* ent);
  // out := inverse world transform, rebuilt from local values up the chain.
  void MQ_GetInvMatrix(Matrix& out) const;
  // Global scale factors read from a freshly computed world matrix.
  void MQ_GetScaleXYZ(float& scale_x, float& scale_y, float& scale_z) const;
  // Turns rotmat by angle about (ax, ay, az): about the entity's own axes, or
  // the parent's when global is non-zero. Does not update mat.
  void MQ_Turn(float angle, float ax, float ay, float az, int global);
  // mat := m (16 floats, memory order) and the local position taken from it.
  // The matrix stands until the entity is next updated.
  void MQ_ApplyNewtonTransform(const float* m);

  // --- placing (each ends with MQ_Update) ------------------------------------
  void PositionEntity(float x, float y, float z, int global = 0);
  void MoveEntity(float x, float y, float z);
  void TranslateEntity(float x, float y, float z, int global = 0);
  void ScaleEntity(float x, float y, float z, int global = 0);
  void RotateEntity(float pitch, float yaw, float roll, int global = 0);
  void TurnEntity(float pitch, float yaw, float roll, int global = 0);
  void PointEntity(Entity* target, float roll = 0.0f);
  // Turns axis 1 (x), 2 (y) or 3 (z) toward the world direction (x, y, z),
  // all the way for rate >= 1, part of the way otherwise.
  void AlignToVector(float x, float y, float z, int axis, float rate = 1.0f);

  // --- reading back and measuring ----------------------------------------
  float EntityX(int global = 0) const;
  float EntityY(int global = 0) const;
  float EntityZ(int global = 0) const;
  float EntityPitch(int global = 0) const;
  float EntityYaw(int global = 0) const;
  float EntityRoll(int global = 0) const;
  float EntityScaleX(int global = 0) const;
  float EntityScaleY(int global = 0) const;
  float EntityScaleZ(int global = 0) const;
  float EntityDistance(const Entity* other) const;
  float EntityDistanceSquared(const Entity* other) const;
  float DeltaYaw(const Entity* other) const;
  float DeltaPitch(const Entity* other) const;

  // Carry a point, direction or unit normal from src's space (world when null)
  // to dest's space (world when null); the result goes to tformed_x/y/z.
  static void TFormPoint(float x, float y, float z, Entity* src, Entity* dest);
  static void TFormVector(float x, float y, float z, Entity* src, Entity* dest);
  static void TFormNormal(float x, float y, float z, Entity* src, Entity* dest);
  static float TFormedX();
  static float TFormedY();
  static float TFormedZ();

 private:
  // Shared body of TFormPoint and TFormVector.
  static void TForm(float x, float y, float z, Entity* src, Entity* dest, int is_point);
  // The next collision sweep starts where the entity stands now.
  void MarkSweepStart();
  // Rows 0-2 of rotmat carried through the rotmat of every ancestor: the
  // entity's rotation in world terms, without scale or translation.
  void GlobalRotation(Matrix& out) const;
};

// The root of the scene tree: its child list holds every entity that has no
// other parent. It is in no registry and is never freed.
extern Pivot* root_ent;

// Results of the last TFormPoint, TFormVector or TFormNormal.
extern float tformed_x, tformed_y, tformed_z;
