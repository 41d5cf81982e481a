/*
 * Maps UTF-16 keys to item indexes, and through them to integers kept in a separate array. A store
 * hashes the key once, looks for its record, and either overwrites the item or takes an index,
 * grows the items and appends a record. Whether FChainHeads is null decides if a lookup scans the
 * records or follows a bucket's chain.
 */
#include "json/Hashes.h"

#include <algorithm>

namespace halvern {

// For "abc", a is 0x00620061 after the pair and 0x006200C4 after the odd unit, b ends as
// 0x00C40125, and the result is 0x01250000 ^ 0x006200C4 = 0x014700C4. The low 16 bits come from a
// alone, so the bucket depends only on the units at even places.
uint32_t HashKey(std::u16string_view key) {
  uint32_t a = 0;
  uint32_t b = 0;
  const size_t pairs = key.size() / 2;
  for (size_t i = 0; i < pairs; ++i) {
    a += static_cast<uint32_t>(key[2 * i]) + (static_cast<uint32_t>(key[2 * i + 1]) << 16);
    b += a;
  }
  a += (key.size() % 2 != 0) ? static_cast<uint32_t>(key.back()) : 0u;
  b += a;
  return (b << 16) ^ a;
}

THash::THash() : FBits(7) {
  FMask = (1 << FBits) - 1;
  FHighBucket = (1 << FBits) - 1;
  FBucketCount = 1 << FBits;
}

THash::~THash() = default;

// The returned pointer refers into FRecords, so a later AddRecord that reallocates the array
// invalidates it.
const THashRecord* THash::FindRecord(std::u16string_view key, uint32_t hash) const {
  if (!FChainHeads) {
    for (const THashRecord& record : FRecords) {
      if (record.Hash == hash && record.Key == key) return &record;
    }
    return nullptr;
  }
  // Equal keys have equal hashes, so comparing the hash first only skips
  // keys that cannot match.
  for (int32_t i = FChainHeads[hash & FMask]; i >= 0; i = FChainNext[i]) {
    const THashRecord& record = FRecords[i];
    if (record.Hash == hash && record.Key == key) return &record;
  }
  return nullptr;
}

// Walks the records rather than the chains, so it works the same before and after they are built;
// position counts the earlier records of the same bucket.
bool THash::FindKey(std::u16string_view key, int32_t& bucket, int32_t& position) const {
  const uint32_t hash = HashKey(key);
  bucket = static_cast<int32_t>(hash & FMask);
  int32_t place = 0;
  for (const THashRecord& record : FRecords) {
    if (static_cast<int32_t>(record.Hash & FMask) != bucket) continue;
    if (record.Key == key) {
      position = place;
      return true;
    }
    ++place;
  }
  return false;
}

int32_t THash::AllocItemIndex() {
  if (!FFreeIndexes.empty()) {
    const int32_t index = FFreeIndexes.back();
    FFreeIndexes.pop_back();
    return index;
  }
  return HighItemIndex() + 1;
}

// Resetting the chain heads also returns the index to linear scanning until it outgrows the limit
// again.
void THash::RemoveAll() {
  ClearItems();
  FFreeIndexes.clear();
  FRecords.clear();
  FChainHeads.reset();
  FChainTails.reset();
  FChainNext.clear();
}

int32_t THash::ChainLength(int32_t bucket) const {
  return static_cast<int32_t>(std::count_if(FRecords.begin(), FRecords.end(), [&](const auto& r) {
    return static_cast<int32_t>(r.Hash & FMask) == bucket;
  }));
}

void THash::AddRecord(std::u16string key, uint32_t hash, int32_t item_index) {
  if (FRecords.capacity() == 0) FRecords.reserve(kLinearScanLimit / 2);
  FRecords.push_back(THashRecord{hash, item_index, std::move(key)});
  if (FChainHeads) {
    LinkRecord(static_cast<int32_t>(FRecords.size()) - 1);
  } else if (FRecords.size() > kLinearScanLimit) {
    BuildChains();
  }
}

void THash::ReserveRecords(size_t count) {
  FRecords.reserve(count);
  if (count > kLinearScanLimit) FChainNext.reserve(count);
}

// Records must be linked in index order without gaps, because push_back has to place the new link
// at FChainNext[record].
void THash::LinkRecord(int32_t record) {
  const uint32_t bucket = FRecords[record].Hash & FMask;
  FChainNext.push_back(-1);
  if (FChainTails[bucket] < 0) {
    FChainHeads[bucket] = record;
  } else {
    FChainNext[FChainTails[bucket]] = record;
  }
  FChainTails[bucket] = record;
}

void THash::BuildChains() {
  FChainHeads = std::make_unique<int32_t[]>(FBucketCount);
  FChainTails = std::make_unique<int32_t[]>(FBucketCount);
  std::fill_n(FChainHeads.get(), FBucketCount, -1);
  std::fill_n(FChainTails.get(), FBucketCount, -1);
  FChainNext.clear();
  FChainNext.reserve(std::max(FRecords.capacity(), FChainNext.capacity()));
  for (size_t i = 0; i < FRecords.size(); ++i) LinkRecord(static_cast<int32_t>(i));
}

int32_t TIntegerHash::GetValue(std::u16string_view key) const {
  const THashRecord* record = FindRecord(key, HashKey(key));
  return record ? FItems[record->ItemIndex] : -1;
}

void TIntegerHash::SetValue(std::u16string_view key, int32_t value) {
  Store(key, value);
}

void TIntegerHash::SetValueOwned(std::u16string key, int32_t value) {
  Store(std::move(key), value);
}

void TIntegerHash::Reserve(size_t count) {
  FItems.reserve(count);
  ReserveRecords(count);
}

// The key is hashed and looked up before it is forwarded, since forwarding an rvalue may empty it.
template <class Key>
void TIntegerHash::Store(Key&& key, int32_t value) {
  const uint32_t hash = HashKey(key);
  if (const THashRecord* record = FindRecord(key, hash)) {
    FItems[record->ItemIndex] = value;
    return;
  }
  const int32_t index = AllocItemIndex();
  if (FItems.capacity() == 0) FItems.reserve(kLinearScanLimit);
  // A reused index already lies inside the item array; only one past its end needs the array to
  // grow.
  if (index > HighItemIndex()) SetItemCount(index + 1);
  FItems[index] = value;
  AddRecord(std::u16string(std::forward<Key>(key)), hash, index);
}

}  // namespace halvern
