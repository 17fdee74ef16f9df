#pragma once
// The stack of a walk over the entity tree made without recursion, so that a
// chain far deeper than the thread's stack walks as well as a shallow tree.
// The first levels live in the walk's own frame; deeper ones in storage the
// thread keeps from walk to walk, so an ordinary walk allocates nothing and a
// deep one only the first time it goes that deep. A walk may start another
// from inside (its levels go above the first's); a reference to the top is
// good only until the next push, of this walk or of one started inside it.

#include <cstddef>
#include <vector>

template <class T>
class DepthStack {
 public:
  DepthStack() : spill_(Spill()), base_(spill_.size()) {}
  ~DepthStack() { spill_.resize(base_); }
  DepthStack(const DepthStack&) = delete;
  DepthStack& operator=(const DepthStack&) = delete;

  bool empty() const { return size_ == 0; }
  void push(const T& value) {
    if (size_ < kInline) {
      inline_[size_] = value;
    } else {
      spill_.push_back(value);
    }
    ++size_;
  }
  T& top() { return size_ <= kInline ? inline_[size_ - 1] : spill_.back(); }
  void pop() {
    if (size_ > kInline) spill_.pop_back();
    --size_;
  }

 private:
  static constexpr size_t kInline = 32;
  static std::vector<T>& Spill() {
    static thread_local std::vector<T> spill;
    return spill;
  }
  T inline_[kInline];
  size_t size_ = 0;
  std::vector<T>& spill_;
  size_t base_;
};

// Calls fn(child) for every descendant of top, each after its parent and in
// the order of the child lists, on a DepthStack.
template <class Node, class Fn>
void ForEachDescendant(const Node& top, Fn fn) {
  if (top.child_list.empty()) return;  // most entities: no stack at all
  using Position = decltype(top.child_list.begin());
  struct Level {
    Position at, end;
  };
  DepthStack<Level> stack;
  stack.push({top.child_list.begin(), top.child_list.end()});
  while (!stack.empty()) {
    Level& level = stack.top();
    if (level.at == level.end) {
      stack.pop();
      continue;
    }
    auto* child = *level.at++;
    fn(child);
    if (!child->child_list.empty()) stack.push({child->child_list.begin(), child->child_list.end()});
  }
}
