// The animation state of an entity: starting, setting and reading it, and the
// stepper that UpdateWorld runs once per update for every animating mesh.
//
// The stepper poses first and advances afterwards, so a mesh shows the time
// it reached in the previous update. Every comparison with a sequence end is
// strict: a time exactly on the last frame (or on the first going backwards)
// neither wraps nor turns.

#include <algorithm>

#include "engine/core/global.h"
#include "engine/mesh/animation.h"
#include "engine/mesh/mesh.h"

bool HasSequence(const Entity& e, int seq) {
  return seq >= 0 && seq <= e.no_seqs && static_cast<size_t>(seq) < e.anim_seqs_first.size() &&
         static_cast<size_t>(seq) < e.anim_seqs_last.size();
}

void Entity::Animate(int mode, float speed, int seq, int trans) {
  if (!HasSequence(*this, seq)) return;
  anim_speed = speed;
  anim_mode = mode;
  anim_seq = seq;
  anim_trans = trans;
  anim_time = static_cast<float>(anim_seqs_first[static_cast<size_t>(seq)]);
  anim_update = 1;
  // A transition's blend factor starts at 0.
  if (trans > 0) anim_time = 0.0f;
  if (anim_list == 0) {
    anim_list = 1;
    JoinList(animate_list, animate_place);
  }
}

void Entity::SetAnimTime(float time, int seq) {
  if (!HasSequence(*this, seq)) return;
  anim_mode = -1;
  anim_trans = 0;
  anim_update = 0;
  anim_speed = 0.0f;
  anim_seq = seq;
  const int first = anim_seqs_first[static_cast<size_t>(seq)];
  const int last = anim_seqs_last[static_cast<size_t>(seq)];
  const int length = last - first;
  float t = time + static_cast<float>(first);
  if (length > 0) {
    while (t > static_cast<float>(last)) t -= static_cast<float>(length);
    while (t < static_cast<float>(first)) t += static_cast<float>(length);
  }
  if (Mesh* mesh = dynamic_cast<Mesh*>(this)) AnimateMesh(mesh, t, first, last);
  anim_time = t;
}

int Entity::AnimLength() const {
  if (!HasSequence(*this, anim_seq)) return 0;
  return anim_seqs_last[static_cast<size_t>(anim_seq)] - anim_seqs_first[static_cast<size_t>(anim_seq)];
}

float Entity::AnimTime() const {
  if (anim_trans > 0 || anim_mode == 0 || !HasSequence(*this, anim_seq)) return 0.0f;
  return anim_time - static_cast<float>(anim_seqs_first[static_cast<size_t>(anim_seq)]);
}

void Entity::UpdateAnimation(Mesh* mesh) {
  if (!HasSequence(*mesh, mesh->anim_seq)) return;
  const size_t seq = static_cast<size_t>(mesh->anim_seq);
  const int first = mesh->anim_seqs_first[seq];
  const int last = mesh->anim_seqs_last[seq];
  const float f_first = static_cast<float>(first);
  const float f_last = static_cast<float>(last);

  if (mesh->anim_trans > 0) {
    mesh->anim_trans -= 1;
    if (mesh->anim_trans == 1) {
      mesh->anim_time = 1.0f;
      AnimateMesh2(mesh, 1.0f, first, last);
      mesh->anim_time = f_first;
      return;
    }
    if (mesh->anim_trans >= 2) {
      mesh->anim_time += (1.0f - mesh->anim_time) / static_cast<float>(mesh->anim_trans);
      AnimateMesh2(mesh, mesh->anim_time, first, last);
      return;
    }
    // A transition of a single update blends nothing.
    mesh->anim_time = f_first;
  }

  if (mesh->anim_mode == 4) {
    AnimateMesh3(mesh);
    return;
  }

  AnimateMesh(mesh, mesh->anim_time, first, last);

  const float step = mesh->anim_speed * Global::anim_speed;
  float& time = mesh->anim_time;
  switch (mesh->anim_mode) {
    case 0:
      mesh->anim_update = 0;
      break;
    case 1: {
      const float t = time + step;
      // One length back, once: a step longer than the sequence keeps growing.
      time = t > f_last ? t + f_first - f_last : t;
      break;
    }
    case 2:
      if (mesh->anim_dir == 1) {
        const float t = time + step;
        if (t > f_last) {
          // Turns, holding the previous time for this update.
          mesh->anim_dir = -1;
          time = t - step;
          if (time < f_first) {
            mesh->anim_dir = 1;
            time = time + step;
          }
        } else {
          time = t;
        }
      } else if (mesh->anim_dir == -1) {
        const float t = time - step;
        if (t < f_first) {
          mesh->anim_dir = 1;
          time = t + step;
        } else {
          time = t;
        }
      }
      break;
    case 3: {
      const float t = time + step;
      if (t > f_last) {
        // The next update poses the last frame once more and stops.
        time = f_last;
        mesh->anim_mode = 0;
      } else {
        time = t;
      }
      break;
    }
    default:
      break;
  }
}
