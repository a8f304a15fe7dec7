/*
 * A map from byte-string keys to owned StringBuffer values, built as an array of QX_List buckets.
 * Each bucket is a linked list of QX_ListItem, and each item points at a NamedObject that owns its
 * name and value. A key's bucket is the CRC of its MD5 digest, modulo the bucket count. Lookups
 * scan only that bucket and compare whole lengths. HashMap deletes the entries, and each list then
 * frees only its items.
 */
#include "payload/hash_map.h"

#include <cstring>

#include "compress/zip_crc.h"
#include "crypto/md5.h"
#include "text/string_buffer.h"

namespace qx {

namespace {

constexpr size_t kDigestBytes = kMd5DigestSize;

bool sameKey(const NamedObject& entry, const StringBuffer& key) {
  // Names are matched byte for byte over their whole length, so a name that holds a NUL byte
  // never equals its own prefix.
  const int n = entry.keySize();
  // Sizes are compared first, so memcmp only ever reads equal-length buffers.
  return n == key.getSize() && std::memcmp(entry.keyText(), key.getString(), size_t(n)) == 0;
}

// The entry of `bucket` whose name equals `key`, or null.
NamedObject* findInBucket(const QX_List& bucket, const StringBuffer& key) {
  for (QX_ListItem* item = bucket.head(); item; item = item->next()) {
    NamedObject* entry = item->value();
    if (entry && sameKey(*entry, key)) return entry;
  }
  return nullptr;
}

}  // namespace

// ---- NamedObject -----------------------------------------------------------------------------

NamedObject::NamedObject(StringBuffer* name, StringBuffer* value) : name_(name), value_(value) {}

NamedObject::~NamedObject() {
  delete name_;
  delete value_;
}

// A nameless entry acts as the empty key, with a size of 0.
const char* NamedObject::keyText() const { return name_ ? name_->getString() : ""; }

int NamedObject::keySize() const { return name_ ? name_->getSize() : 0; }

void NamedObject::replaceValue(StringBuffer* newValue) {
  // Without this guard, passing the current value would delete it and then keep the dangling
  // pointer.
  if (newValue == value_) return;
  delete value_;
  value_ = newValue;
}

// ---- QX_List ---------------------------------------------------------------------------------

QX_List::~QX_List() {
  QX_ListItem* item = head_;
  while (item) {
    QX_ListItem* next = item->next_;
    delete item;
    item = next;
  }
}

void QX_List::pushFront(QX_ListItem* item) {
  item->previous_ = nullptr;
  item->next_ = head_;
  // In an empty list the new item is both head and tail.
  if (head_) {
    head_->previous_ = item;
  } else {
    tail_ = item;
  }
  head_ = item;
  ++count_;
}

void QX_List::pushFrontValue(NamedObject* value) { pushFront(new QX_ListItem(value)); }

// ---- HashMap ---------------------------------------------------------------------------------

HashMap::HashMap(uint32_t bucketCount)
    : bucketCount_(bucketCount == 0 ? 1 : bucketCount), buckets_(new QX_List[bucketCount_]) {}

HashMap::~HashMap() {
  // The lists own only their items; the entries they point at are deleted here first.
  for (uint32_t b = 0; b < bucketCount_; ++b) {
    // Only the values are deleted here; the items themselves stay valid until delete[] runs each
    // ~QX_List.
    for (QX_ListItem* item = buckets_[b].head(); item; item = item->next()) delete item->value();
  }
  delete[] buckets_;
}

uint32_t HashMap::bucketIndex(const StringBuffer& key) const {
  uint8_t digest[kDigestBytes];
  DigestMD5 md5;
  md5.digestString(key, digest);
  ZipCRC crc;
  // The constructor raises a bucket count of 0 to 1, so this modulo never divides by zero. With
  // one bucket, every key lands in bucket 0.
  return crc.crcBuffer(digest, kDigestBytes) % bucketCount_;
}

NamedObject* HashMap::findEntry(const StringBuffer& key) const {
  return findInBucket(buckets_[bucketIndex(key)], key);
}

StringBuffer* HashMap::lookupValue(const StringBuffer& key) const {
  NamedObject* entry = findEntry(key);
  return entry ? entry->value() : nullptr;
}

void HashMap::insertOrReplace(const StringBuffer& key, StringBuffer* value) {
  QX_List& bucket = buckets_[bucketIndex(key)];  // one digest for the search and the insertion
  // Searching before inserting keeps each key in at most one entry. An existing entry takes
  // ownership of the new value and frees the old one.
  if (NamedObject* entry = findInBucket(bucket, key)) {
    entry->replaceValue(value);
    return;
  }
  // The key is copied, so the caller keeps its own key. Only ownership of the value passes to the
  // map.
  auto* name = new StringBuffer();
  name->appendN(key.getString(), key.getSize());
  name->shrinkToFit();
  bucket.pushFrontValue(new NamedObject(name, value));
}

bool HashMap::getValueInto(const char* name, StringBuffer& out) const {
  // A null name finds nothing and leaves out unchanged.
  if (!name) return false;
  const StringBuffer key(name);
  const StringBuffer* value = lookupValue(key);
  if (!value) return false;
  // out gets a copy, so it never shares storage with the value the map owns.
  out.setFromSb(*value);
  return true;
}

}  // namespace qx
