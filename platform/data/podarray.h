#pragma once
// A growable array of plain values for the column store: the part of
// std::vector the store uses, over memory that grows without holding two
// copies. On Linux an array of a megabyte or more lives in pages mapped for it
// alone: growing remaps them (no copy, the old block never lingers in the
// heap), room not yet written costs no memory, and freeing gives the pages
// back at once. A vector's growth by copying would leave the old blocks in the
// heap, held by the process long after the column is built.
//
// Only for types that can be moved by copying their bytes (no constructor runs).

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#ifdef __linux__
#include <sys/mman.h>
#endif

template <class T>
class TPodArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  TPodArray() = default;
  TPodArray(const TPodArray&) = delete;
  TPodArray& operator=(const TPodArray&) = delete;
  TPodArray(TPodArray&& other) noexcept { swap(other); }
  TPodArray& operator=(TPodArray&& other) noexcept {
    if (this != &other) {
      Free();
      swap(other);
    }
    return *this;
  }
  ~TPodArray() { Free(); }

  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  size_t capacity() const { return FCapacity; }
  T* data() { return FData; }
  const T* data() const { return FData; }
  T* begin() { return FData; }
  T* end() { return FData + FSize; }
  const T* begin() const { return FData; }
  const T* end() const { return FData + FSize; }
  T& operator[](size_t i) { return FData[i]; }
  const T& operator[](size_t i) const { return FData[i]; }
  T& back() { return FData[FSize - 1]; }

  void reserve(size_t n) {
    if (n > FCapacity) Reallocate(n);
  }
  // Grows by half again at least, so that appends cost a constant each.
  void push_back(const T& value) {
    if (FSize == FCapacity) Grow(FSize + 1);
    FData[FSize++] = value;
  }
  // New elements are zero.
  void resize(size_t n) {
    if (n > FCapacity) Grow(n);
    if (n > FSize) std::memset(static_cast<void*>(FData + FSize), 0, (n - FSize) * sizeof(T));
    FSize = n;
  }
  void insert(T* at, const T* first, const T* last) {
    const size_t index = size_t(at - FData), n = size_t(last - first);
    if (FSize + n > FCapacity) Grow(FSize + n);  // "first" must not point into this array
    std::memmove(FData + index + n, FData + index, (FSize - index) * sizeof(T));
    if (n) std::memcpy(FData + index, first, n * sizeof(T));
    FSize += n;
  }
  void clear() { FSize = 0; }
  void swap(TPodArray& other) noexcept {
    std::swap(FData, other.FData);
    std::swap(FSize, other.FSize);
    std::swap(FCapacity, other.FCapacity);
    std::swap(FMapped, other.FMapped);
    std::swap(FMappedBytes, other.FMappedBytes);
  }

 private:
  static constexpr size_t kMapFrom = size_t(1) << 20;  // bytes

  void Grow(size_t atLeast) { Reallocate(std::max({atLeast, FCapacity + FCapacity / 2, size_t(16)})); }

  void Reallocate(size_t capacity) {
    const size_t bytes = capacity * sizeof(T);
#ifdef __linux__
    if (bytes >= kMapFrom) {
      const size_t rounded = (bytes + 4095) & ~size_t(4095);
      void* block;
      if (FMapped) {
        block = mremap(FData, FMappedBytes, rounded, MREMAP_MAYMOVE);
      } else {
        block = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block != MAP_FAILED && FSize) std::memcpy(block, FData, FSize * sizeof(T));
        if (block != MAP_FAILED) std::free(FData);
      }
      if (block == MAP_FAILED) throw std::bad_alloc();
      FData = static_cast<T*>(block);
      FCapacity = rounded / sizeof(T);
      FMappedBytes = rounded;
      FMapped = true;
      return;
    }
#endif
    if (FMapped) return;  // a mapped array keeps its pages when asked for less
    void* block = std::realloc(FData, std::max<size_t>(bytes, 1));
    if (!block) throw std::bad_alloc();
    FData = static_cast<T*>(block);
    FCapacity = capacity;
  }

  void Free() noexcept {
#ifdef __linux__
    if (FMapped) {
      munmap(FData, FMappedBytes);
      FData = nullptr;
      FSize = FCapacity = 0;
      FMapped = false;
      return;
    }
#endif
    std::free(FData);
    FData = nullptr;
    FSize = FCapacity = 0;
  }

  T* FData = nullptr;
  size_t FSize = 0;
  size_t FCapacity = 0;
  size_t FMappedBytes = 0;
  bool FMapped = false;
};
