/*
 * Cuts each operand's corners to one per source vertex, welds those and hands the vertices back to
 * all corners, a before b because b snaps to a's welded positions.
 */
#include "engine/mesh/csg/weld.h"

namespace csg {

Welds& Welder::Weld(const Operands& read, const Tolerance& tol) {
  const ReadOperand& A = read.op[0];
  const ReadOperand& B = read.op[1];
  WeldedCorners& wa = out_.op[0];
  WeldedCorners& wb = out_.op[1];
  Firsts& fa = firsts_[0];
  Firsts& fb = firsts_[1];
  const int32_t na_corners = static_cast<int32_t>(A.source.size());
  const int32_t nb_corners = static_cast<int32_t>(B.source.size());
  TakeFirsts(A.pos.data(), A.source.data(), na_corners, A.sources, fa);
  WeldPoints(fa.pos.data(), static_cast<int32_t>(fa.pos.size()), tol.weld, scratch_, fa.vertex, wa.pos);
  FollowFirsts(fa, A.source.data(), na_corners, wa.corner_vertex);
  TakeFirsts(B.pos.data(), B.source.data(), nb_corners, B.sources, fb);
  const int32_t nb = static_cast<int32_t>(fb.pos.size());
  if (SnapPoints(fb.pos.data(), nb, wa.pos, tol.weld, scratch_, snapped_)) {
    WeldPoints(snapped_.data(), nb, tol.weld, scratch_, fb.vertex, wb.pos);
  } else {
    // No points are passed here: WeldSnapped has only what SnapPoints left in scratch_, so nothing
    // may use scratch_ between the two.
    WeldSnapped(nb, tol.weld, scratch_, fb.vertex, wb.pos);
  }
  FollowFirsts(fb, B.source.data(), nb_corners, wb.corner_vertex);
  // A reference to a member, which the next Weld overwrites.
  return out_;
}

}  // namespace csg
