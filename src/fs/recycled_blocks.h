// Memory that goes back to the next user instead of to the allocator.
#pragma once

#include <cstddef>
#include <new>

// Blocks of one size. Path buffers and directory listings are made and
// dropped by the ten thousand in a run, a few at a time, and are too large
// for the allocator's own quick lists.
template <size_t Size>
class RecycledBlocks {
 public:
  static void* take() {
    Spare& spare = spares();
    if (spare.count > 0) return spare.blocks[--spare.count];
    return ::operator new(Size);
  }
  static void give(void* block) {
    if (block == nullptr) return;
    Spare& spare = spares();
    if (spare.count < kKept) {
      spare.blocks[spare.count++] = block;
      return;
    }
    ::operator delete(block);
  }

 private:
  // More than a run ever holds at once; any beyond go back to the allocator.
  static constexpr size_t kKept = 16;
  struct Spare {
    void* blocks[kKept];
    size_t count = 0;
  };
  static Spare& spares() {
    static Spare spare;
    return spare;
  }
};

// The room of a container that goes on to the next user of its kind rather
// than back to the allocator: the tool loads and saves one tune after the
// other, each as large as the last.
template <typename Container>
class SpareRoom {
 public:
  // Gives `container` the spare room, empty, where that is larger than its
  // own; what it held is dropped.
  static void lend(Container& container) {
    if (spare().capacity() <= container.capacity()) return;
    container.clear();
    container.swap(spare());
  }
  // Empties `container` and keeps its room where that is the larger.
  static void keep(Container& container) {
    container.clear();
    if (container.capacity() > spare().capacity()) container.swap(spare());
  }

 private:
  static Container& spare() {
    static Container room;
    return room;
  }
};
