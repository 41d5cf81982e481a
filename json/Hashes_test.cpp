/*
 * Tests the hash function and the integer index through its public calls, with a small subclass
 * that exposes item indexes. The cases cover known hashes, shared buckets, replacement, clearing,
 * and an index large enough to use linked chains.
 */
#include "json/Hashes.h"

#include <gtest/gtest.h>

#include <string>

namespace halvern {
namespace {

// Shows the records that the index keeps, for checking item indexes.
class InspectableHash : public TIntegerHash {
 public:
  // FindRecord is protected, so a derived class is needed to reach it. The result is -1 for an
  // absent key, which no real item index can be.
  int32_t ItemIndexOf(std::u16string_view key) const {
    const THashRecord* record = FindRecord(key, HashKey(key));
    return record ? record->ItemIndex : -1;
  }
};

// The text is plain ASCII, so widening it char by char gives valid UTF-16: 12 becomes u"key12".
std::u16string KeyNumber(int i) {
  const std::string digits = "key" + std::to_string(i);
  return std::u16string(digits.begin(), digits.end());
}

TEST(HashKeyTest, MatchesKnownValues) {
  EXPECT_EQ(HashKey(u"abc"), 0x014700C4u);
  EXPECT_EQ(HashKey(u"abc") & 127, 68u);
  EXPECT_EQ(HashKey(u""), 0u);
  EXPECT_EQ(HashKey(u"a") & 127, 97u);
  // The second unit goes into the high half of the word, so it does not affect the low 7 bits and
  // "ab" shares bucket 97 with "a".
  EXPECT_EQ(HashKey(u"ab") & 127, 97u);
  EXPECT_EQ(THash::HashKey(u"abc"), HashKey(u"abc"));
}

TEST(IntegerHashTest, NewIndexHas128EmptyBucketsAndFindsNothing) {
  TIntegerHash index;
  EXPECT_EQ(index.BucketCount(), 128);
  EXPECT_EQ(index.GetValue(u"anything"), -1);
  int32_t bucket = -1;
  int32_t position = -1;
  EXPECT_FALSE(index.FindKey(u"abc", bucket, position));
  EXPECT_EQ(bucket, 68);
  // A failed search still reports the bucket but leaves position as the caller set it.
  EXPECT_EQ(position, -1);
}

TEST(IntegerHashTest, KeysInOneBucketAreToldApartByTheKey) {
  TIntegerHash index;
  index.SetValue(u"a", 10);
  index.SetValue(u"ab", 20);
  EXPECT_EQ(index.GetValue(u"a"), 10);
  EXPECT_EQ(index.GetValue(u"ab"), 20);
  EXPECT_EQ(index.ChainLength(97), 2);
  int32_t bucket = 0;
  int32_t position = 0;
  ASSERT_TRUE(index.FindKey(u"ab", bucket, position));
  EXPECT_EQ(bucket, 97);
  // "ab" was inserted after "a", so it is second in the chain they share.
  EXPECT_EQ(position, 1);
  ASSERT_TRUE(index.FindKey(u"a", bucket, position));
  EXPECT_EQ(position, 0);
}

TEST(IntegerHashTest, KeysDifferingInCaseAreDifferent) {
  TIntegerHash index;
  index.SetValue(u"requestId", 1);
  EXPECT_EQ(index.GetValue(u"RequestId"), -1);
  EXPECT_EQ(index.GetValue(u"requestid"), -1);
}

TEST(IntegerHashTest, SettingAKeyAgainReplacesItsValueAndKeepsItsItemIndex) {
  InspectableHash index;
  index.SetValue(u"x", 1);
  index.SetValue(u"y", 2);
  index.SetValue(u"x", 3);
  EXPECT_EQ(index.KeyCount(), 2);
  EXPECT_EQ(index.GetValue(u"x"), 3);
  // The third call overwrites item 0 instead of taking index 2, so both keys keep the indexes they
  // got first.
  EXPECT_EQ(index.ItemIndexOf(u"x"), 0);
  EXPECT_EQ(index.ItemIndexOf(u"y"), 1);
}

TEST(IntegerHashTest, RemoveAllForgetsKeysAndRestartsItemIndexes) {
  InspectableHash index;
  for (const char16_t* key : {u"one", u"two", u"three"}) index.SetValue(key, 7);
  EXPECT_EQ(index.ItemIndexOf(u"one"), 0);
  EXPECT_EQ(index.ItemIndexOf(u"two"), 1);
  EXPECT_EQ(index.ItemIndexOf(u"three"), 2);
  index.RemoveAll();
  for (const char16_t* key : {u"one", u"two", u"three"}) EXPECT_EQ(index.GetValue(key), -1);
  EXPECT_EQ(index.BucketCount(), 128);
  index.SetValue(u"four", 4);
  EXPECT_EQ(index.ItemIndexOf(u"four"), 0);
}

// With 700 keys in 128 buckets, at least one chain holds six or more, and the index is far past
// its limit of 8 for linear scanning.
TEST(IntegerHashTest, HundredsOfKeysAreAllFoundInInsertionOrderPerChain) {
  InspectableHash index;
  constexpr int kKeys = 700;
  // Values are three times the item index, so from the second key on, mixing up the two would
  // show.
  for (int i = 0; i < kKeys; ++i) index.SetValue(KeyNumber(i), i * 3);
  EXPECT_EQ(index.BucketCount(), 128);
  int32_t total = 0;
  for (int32_t bucket = 0; bucket < index.BucketCount(); ++bucket)
    total += index.ChainLength(bucket);
  EXPECT_EQ(total, kKeys);
  std::vector<int32_t> next_position(128, 0);
  for (int i = 0; i < kKeys; ++i) {
    ASSERT_EQ(index.GetValue(KeyNumber(i)), i * 3);
    ASSERT_EQ(index.ItemIndexOf(KeyNumber(i)), i);
    int32_t bucket = 0;
    int32_t position = 0;
    ASSERT_TRUE(index.FindKey(KeyNumber(i), bucket, position));
    EXPECT_EQ(bucket, static_cast<int32_t>(HashKey(KeyNumber(i)) & 127));
    // Keys are visited in insertion order, so each one's position must equal the number of earlier
    // keys seen in its bucket.
    EXPECT_EQ(position, next_position[bucket]++);
  }
  EXPECT_EQ(index.GetValue(u"key700"), -1);
}

}  // namespace
}  // namespace halvern
