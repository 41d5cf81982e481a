#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Object.h"

namespace halvern {

// One key of a hash index.
struct THashRecord {
  uint32_t Hash = 0;      // HashKey(Key), stored when the record is created
  int32_t ItemIndex = 0;  // where the key's value lives in the item array
  std::u16string Key;     // the key, owned by the record
};

// The hash of a UTF-16 key: the code units are summed as 32-bit little-endian
// words (two units per word, first unit in the low half) into A, the running
// sums of A into B, a last odd unit is added as one more word (0 when there is
// none), and the hash is (B << 16) xor A. The empty key hashes to 0; "abc"
// hashes to 0x014700C4.
uint32_t HashKey(std::u16string_view key);

// Keeps UTF-16 keys in 128 buckets (the low 7 bits of HashKey) and hands out
// item indexes: the value of a key lives in a derived class's item array at
// the record's ItemIndex. The bucket count never changes, there is no removal
// of one key, and new keys receive the item indexes 0, 1, 2, ... in insertion
// order (until RemoveAll, after which they start again at 0).
//
// Internally the records of all buckets lie in one array in insertion order,
// each bucket's chain threaded through it; the chain links are built only
// once an index holds more than a few keys, below that a lookup scans the
// records directly. A chain still lists its keys in insertion order, and
// FindKey reports positions within it.
//
// Not thread-safe: an index belongs to the one object (and thread) using it.
class THash : public Object {
 public:
  THash();
  ~THash() override;

  THash(const THash&) = delete;
  THash& operator=(const THash&) = delete;

  static uint32_t HashKey(std::u16string_view key) { return halvern::HashKey(key); }

  // Locates `key`. `bucket` is always set; `position` (the place of the key
  // in its bucket's chain, from 0) only when the key is present.
  bool FindKey(std::u16string_view key, int32_t& bucket, int32_t& position) const;

  // The item index for a new key: the last released index, else one past
  // HighItemIndex().
  int32_t AllocItemIndex();

  // Removes every key and every item; the 128 buckets stay.
  void RemoveAll();

  int32_t BucketCount() const { return FBucketCount; }
  // Number of keys held in `bucket` (0 .. BucketCount()-1).
  int32_t ChainLength(int32_t bucket) const;
  int32_t KeyCount() const { return static_cast<int32_t>(FRecords.size()); }

 protected:
  // Chains are linked once the index holds more keys than this.
  static constexpr size_t kLinearScanLimit = 8;

  // The item array of the derived class.
  virtual void ClearItem(int32_t index) = 0;
  virtual void CopyItem(int32_t from_index, int32_t to_index) = 0;
  virtual void SetItemCount(int32_t count) = 0;
  virtual void ClearItems() = 0;
  virtual int32_t HighItemIndex() const = 0;

  // The record of `key` (whose hash is `hash`), or null.
  const THashRecord* FindRecord(std::u16string_view key, uint32_t hash) const;
  // Appends a record for a key known to be absent; the record takes `key`.
  void AddRecord(std::u16string key, uint32_t hash, int32_t item_index);
  // Makes room for `count` keys in all, so that adding up to that many
  // allocates nothing more.
  void ReserveRecords(size_t count);

 private:
  void LinkRecord(int32_t record);
  void BuildChains();

  uint32_t FBits;
  int32_t FBucketCount;
  int32_t FMask;
  int32_t FHighBucket;
  std::vector<int32_t> FFreeIndexes;

  std::vector<THashRecord> FRecords;  // all keys, in insertion order
  // Chain links, present only past kLinearScanLimit keys: the first and last
  // record of each bucket and, per record, the next one in its bucket (-1 ends).
  std::unique_ptr<int32_t[]> FChainHeads;
  std::unique_ptr<int32_t[]> FChainTails;
  std::vector<int32_t> FChainNext;
};

// A hash index from UTF-16 keys to 32-bit signed integers.
class TIntegerHash : public THash {
 public:
  // The value stored under `key`, or -1 when the key is absent.
  int32_t GetValue(std::u16string_view key) const;
  // Stores `value` under `key`: replaces the value of a present key (which
  // keeps its item index), inserts an absent one.
  void SetValue(std::u16string_view key, int32_t value);
  // The same, taking `key` into a new record instead of copying it.
  void SetValueOwned(std::u16string key, int32_t value);
  // Makes room for `count` keys in all (an index about to receive them).
  void Reserve(size_t count);

 protected:
  void ClearItem(int32_t index) override { FItems[index] = 0; }
  void CopyItem(int32_t from_index, int32_t to_index) override {
    FItems[to_index] = FItems[from_index];
  }
  void SetItemCount(int32_t count) override { FItems.resize(count); }
  template <class Key>
  void Store(Key&& key, int32_t value);
  void ClearItems() override { FItems.clear(); }
  int32_t HighItemIndex() const override { return static_cast<int32_t>(FItems.size()) - 1; }

 private:
  std::vector<int32_t> FItems;
};

}  // namespace halvern
