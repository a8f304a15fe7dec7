/*
 * Checks the argument table against a separately computed bucket (OpenSSL's MD5, then zlib's
 * CRC-32), then exercises lookups through HashMap's public calls: a later duplicate replaces the
 * value in place, names compare case by case and byte for byte (embedded NULs included), a bucket
 * count of 0 acts as 1, and a bucket list keeps its newest item at the head with consistent links.
 * NamedObject and QX_List are also tested on their own.
 */
#include "payload/hash_map.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <string>

#include "text/string_buffer.h"

namespace qx {
namespace {

// appendN with the std::string's size keeps embedded NUL bytes, so "a\0b" stays a 3-byte key.
StringBuffer sb(const std::string& s) {
  StringBuffer b;
  b.appendN(s.data(), int(s.size()));
  return b;
}

// The bucket computed independently: zlib's CRC-32 of OpenSSL's MD5 digest.
uint32_t oracleBucket(const std::string& key, uint32_t buckets) {
  unsigned char digest[16];
  unsigned int n = 0;
  // n receives the digest length, which is not checked; the digest is always taken as 16 bytes.
  EVP_Digest(key.data(), key.size(), digest, &n, EVP_md5(), nullptr);
  // Seed 0 starts a fresh zlib CRC over all 16 digest bytes, reduced by the same bucket count the
  // map was built with.
  return uint32_t(crc32(0, digest, 16)) % buckets;
}

TEST(HashMap, BucketIsCrcOfMd5DigestModuloBucketCount) {
  // The keys cover the empty key, a case variant, an embedded NUL, a long key and bytes above
  // 0x7F.
  const std::string keys[] = {"",
                              "appTitle",
                              "AppTitle",
                              "unzipDir",
                              std::string("a\0b", 3),
                              std::string(300, 'x'),
                              "\xff\xfe\x80"};
  // With 1 bucket every key must land in bucket 0, whatever its CRC.
  for (uint32_t buckets : {1u, 7u, 400u, 65536u}) {
    HashMap map(buckets);
    for (const std::string& k : keys) {
      SCOPED_TRACE(k + " / " + std::to_string(buckets));
      EXPECT_EQ(map.bucketIndex(sb(k)), oracleBucket(k, buckets));
    }
  }
}

TEST(HashMap, LaterValueWinsAndNamesAreCaseSensitive) {
  HashMap map(400);
  map.insertOrReplace(sb("title"), new StringBuffer("first"));
  map.insertOrReplace(sb("Title"), new StringBuffer("other case"));
  // Same name as the first insert, so "first" is replaced rather than a fourth entry being added.
  map.insertOrReplace(sb("title"), new StringBuffer("second"));
  map.insertOrReplace(sb("empty"), new StringBuffer());

  struct Case {
    const char* name;
    bool found;
    const char* value;
  } cases[] = {
      {"title", true, "second"}, {"Title", true, "other case"}, {"TITLE", false, "untouched"},
      {"empty", true, ""},       {"", false, "untouched"},      {"titl", false, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "untouched" shows on a miss that getValueInto left out as it was.
    StringBuffer out("untouched");
    EXPECT_EQ(map.getValueInto(c.name, out), c.found);
    EXPECT_STREQ(out.getString(), c.value);
  }
  StringBuffer out("untouched");
  EXPECT_FALSE(map.getValueInto(nullptr, out));
  EXPECT_STREQ(out.getString(), "untouched");
  // The duplicate replaced the value in place: three entries, not four.
  int32_t entries = 0;
  // Summing every bucket's count gives 3: "title", "Title" and "empty".
  for (uint32_t b = 0; b < map.bucketCount(); ++b) entries += map.bucket(b).count();
  EXPECT_EQ(entries, 3);
}

TEST(HashMap, OneBucketHoldsEveryKeyNewestFirst) {
  // A single bucket forces every key into one list, so lookups must compare whole names.
  HashMap map(1);
  // "a" and "a\0" differ only in length, and "a\0" and "a\0b" only after the NUL, so a match must
  // use the whole key size.
  const std::string names[] = {"a", "ab", std::string("a\0", 2), std::string("a\0b", 3), "b"};
  for (const std::string& n : names) map.insertOrReplace(sb(n), new StringBuffer(n.c_str()));
  const QX_List& list = map.bucket(0);
  ASSERT_EQ(list.count(), 5);
  // pushFront puts the last key added, "b", at the head.
  EXPECT_EQ(list.head()->value()->keySize(), 1);  // "b", the last added
  EXPECT_STREQ(list.head()->value()->keyText(), "b");
  EXPECT_STREQ(list.tail()->value()->keyText(), "a");
  EXPECT_EQ(list.head()->previous(), nullptr);
  EXPECT_EQ(list.tail()->next(), nullptr);
  EXPECT_EQ(list.head()->next()->previous(), list.head());
  for (const std::string& n : names) {
    SCOPED_TRACE(n.size());
    NamedObject* e = map.findEntry(sb(n));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->keySize(), int(n.size()));
  }
  EXPECT_EQ(map.findEntry(sb("c")), nullptr);
  EXPECT_EQ(map.lookupValue(sb("c")), nullptr);
}

TEST(HashMap, ZeroBucketsActAsOne) {
  HashMap map(0);
  EXPECT_EQ(map.bucketCount(), 1u);
  map.insertOrReplace(sb("k"), new StringBuffer("v"));
  StringBuffer out;
  EXPECT_TRUE(map.getValueInto("k", out));
  EXPECT_STREQ(out.getString(), "v");
}

TEST(NamedObject, ReplaceValueKeepsTheSamePointerAndNullNameReadsEmpty) {
  auto* value = new StringBuffer("v");
  NamedObject entry(nullptr, value);
  EXPECT_STREQ(entry.keyText(), "");
  EXPECT_EQ(entry.keySize(), 0);
  // Passing the pointer the entry already holds must neither delete nor replace it; the read that
  // follows would touch freed memory if it had.
  entry.replaceValue(value);  // must not delete what it keeps
  EXPECT_EQ(entry.value(), value);
  EXPECT_STREQ(entry.value()->getString(), "v");
  entry.replaceValue(new StringBuffer("w"));
  EXPECT_STREQ(entry.value()->getString(), "w");
}

TEST(QX_List, ItemsCompareByValueAndTheListDoesNotOwnValues) {
  NamedObject a(new StringBuffer("a"), nullptr);
  NamedObject b(new StringBuffer("b"), nullptr);
  {
    QX_List list;
    list.pushFrontValue(&a);
    list.pushFrontValue(&b);
    // The same value pushed twice gives two items, so head and tail both point at a.
    list.pushFrontValue(&a);
    EXPECT_EQ(list.count(), 3);
    EXPECT_TRUE(list.head()->sameValueAs(*list.tail()));
    EXPECT_FALSE(list.head()->sameValueAs(*list.head()->next()));
  }  // deletes the items only; a and b (on the stack) stay valid
  EXPECT_STREQ(a.keyText(), "a");
}

}  // namespace
}  // namespace qx
