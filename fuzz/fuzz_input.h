// Reads a fuzz input as a record of little-endian fields, front to back; a field past
// the end of the input reads as zero. The layout of each target's record is written out
// at its top, so that seeds can be made by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t U8() { return Take<uint8_t>(); }
  int32_t I32() { return Take<int32_t>(); }
  uint32_t U32() { return Take<uint32_t>(); }
  double F64() { return Take<double>(); }  // any bit pattern: NaN and infinities included

  // The bytes not read yet.
  const uint8_t* rest() const { return data_ + pos_; }
  size_t rest_size() const { return size_ - pos_; }

 private:
  template <typename T>
  T Take() {
    unsigned char bytes[sizeof(T)] = {};
    for (size_t i = 0; i < sizeof(T) && pos_ < size_; ++i) bytes[i] = data_[pos_++];
    T value;
    std::memcpy(&value, bytes, sizeof(T));  // the build machines are little-endian
    return value;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};
