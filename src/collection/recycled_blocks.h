// Blocks of one size that go back to the next user instead of to the
// allocator. Path buffers and directory listings are made and dropped by the
// ten thousand in a run, a few at a time, and are too large for the
// allocator's own quick lists.
#pragma once

#include <cstddef>
#include <new>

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
