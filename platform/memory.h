// Heap blocks and the growable buffer.
//
// The module keeps its own thin layer over the heap so that every block
// comes from one place (the process heap on Windows, malloc on POSIX) and so
// that buffers which must grow treat exhaustion the same way everywhere:
// "Not enough memory" and exit code 8.
#pragma once

#include <string.h>       // memcpy for GrowBuffer::assign
#include <type_traits>    // the items of a GrowBuffer are moved as raw bytes

#include "platform/exit_status.h"  // reportMemoryError
#include "platform/types.h"

// Uninitialised block of size bytes, or null when the heap is exhausted.
void* memAlloc(size_t size);
// Frees a block from memAlloc or memRealloc; null is ignored.
void memFree(void* block);
// Resizes a block (it may move); memAlloc for a null block. Null on failure,
// in which case the old block is left untouched.
void* memRealloc(void* block, size_t size);

// A growable array of plain items (bytes, UTF-16 units, 32-bit integers).
//
// Growth is geometric with a small constant, capacity + capacity/4 + 32, so a
// long run of one-item additions reallocates only every ~25 % (capacities
// 32, 72, 122, 184, 262, ...). The allocation never shrinks. Growing may move
// the items: a pointer into the buffer is valid only until the next growth.
template <class T>
class GrowBuffer {
  static_assert(std::is_trivially_copyable<T>::value, "items are moved as raw bytes");

public:
  GrowBuffer() = default;
  // n items, uninitialised; used = capacity = n.
  explicit GrowBuffer(size_t n) {
    if (n > 0) {
      reallocate(n);
      usedCount = n;
    }
  }
  ~GrowBuffer() { memFree(items); }
  GrowBuffer(const GrowBuffer&) = delete;
  GrowBuffer& operator=(const GrowBuffer&) = delete;

  T* data() { return items; }
  const T* data() const { return items; }
  size_t used() const { return usedCount; }
  size_t capacity() const { return allocated; }
  T& operator[](size_t i) { return items[i]; }
  const T& operator[](size_t i) const { return items[i]; }

  // Makes room for n more items at the end (uninitialised) and counts them
  // as used.
  void add(size_t n) {
    if (n > kMaxItems - usedCount) reportMemoryError();
    usedCount += n;
    if (allocated >= usedCount) return;
    size_t grown = allocated + allocated / 4 + 32;
    if (grown < allocated || grown > kMaxItems) grown = kMaxItems;
    reallocate(grown < usedCount ? usedCount : grown);
  }

  // Sets the used count to n; grows when needed, never shrinks the block.
  void resize(size_t n) {
    if (allocated < n)
      add(n - usedCount);
    else
      usedCount = n;
  }

  void push(T item) {
    add(1);
    items[usedCount - 1] = item;
  }

  // Becomes a copy of the used items of other.
  void assign(const GrowBuffer& other) {
    if (&other == this) return;
    reset();
    resize(other.usedCount);
    if (other.usedCount > 0) memcpy(items, other.items, other.usedCount * sizeof(T));
  }

  // Frees the block; the buffer is empty afterwards.
  void reset() {
    memFree(items);
    items = nullptr;
    usedCount = allocated = 0;
  }

private:
  // Largest item count whose byte size still fits in size_t.
  static constexpr size_t kMaxItems = ~size_t(0) / sizeof(T);

  void reallocate(size_t newCapacity) {
    T* moved = static_cast<T*>(memRealloc(items, newCapacity * sizeof(T)));
    if (!moved) reportMemoryError();
    items = moved;
    allocated = newCapacity;
  }

  T* items = nullptr;
  size_t usedCount = 0;
  size_t allocated = 0;
};
