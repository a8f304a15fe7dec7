// The payload's argument table: a string-keyed table of string values in a fixed number of
// buckets. A key's bucket is the CRC-32 of the key's MD5 digest modulo the bucket count; each
// bucket is a doubly linked QX_List whose items point at NamedObject entries, the most recently
// added at the head.
#pragma once

#include <cstdint>

namespace qx {

class StringBuffer;

// One argument: a name (the key) and a value, both owned.
class NamedObject {
 public:
  // Takes ownership of both buffers; either may be null.
  NamedObject(StringBuffer* name, StringBuffer* value);
  virtual ~NamedObject();
  NamedObject(const NamedObject&) = delete;
  NamedObject& operator=(const NamedObject&) = delete;

  // The key's text; "" when there is no name buffer.
  const char* keyText() const;
  // The key's length in bytes; 0 when there is no name buffer.
  int keySize() const;
  // The value buffer (owned by this object), or null.
  StringBuffer* value() const { return value_; }
  // Takes `newValue` (ownership passes to this object). The same pointer as the current value
  // changes nothing; otherwise the current value is deleted first.
  void replaceValue(StringBuffer* newValue);

 private:
  StringBuffer* name_;
  StringBuffer* value_;
};

// A link of a QX_List. It points at a value without owning it.
class QX_ListItem {
 public:
  explicit QX_ListItem(NamedObject* value) : value_(value) {}
  virtual ~QX_ListItem() = default;
  QX_ListItem(const QX_ListItem&) = delete;
  QX_ListItem& operator=(const QX_ListItem&) = delete;

  // True when both items hold the same value pointer.
  virtual bool sameValueAs(const QX_ListItem& other) const { return value_ == other.value_; }

  NamedObject* value() const { return value_; }
  QX_ListItem* next() const { return next_; }          // towards the tail
  QX_ListItem* previous() const { return previous_; }  // towards the head

 private:
  friend class QX_List;
  NamedObject* value_;
  QX_ListItem* next_ = nullptr;
  QX_ListItem* previous_ = nullptr;
};

// A doubly linked list used as a hash bucket. It owns its items, not the values they point at.
class QX_List {
 public:
  QX_List() = default;
  // Deletes every item; the values are left alone.
  virtual ~QX_List();
  QX_List(const QX_List&) = delete;
  QX_List& operator=(const QX_List&) = delete;

  // Links `item` in at the head; the list owns it from now on. Requires: `item` is in no list.
  void pushFront(QX_ListItem* item);
  // Wraps `value` in a new item and pushes it at the head.
  void pushFrontValue(NamedObject* value);

  int32_t count() const { return count_; }
  QX_ListItem* head() const { return head_; }  // the most recently added item, or null
  QX_ListItem* tail() const { return tail_; }  // the first added item, or null

 private:
  int32_t count_ = 0;
  QX_ListItem* head_ = nullptr;
  QX_ListItem* tail_ = nullptr;
};

// String-keyed table of string values. Owns its entries (names and values).
class HashMap {
 public:
  // Creates `bucketCount` empty buckets. A count of 0 is taken as 1, so that bucketIndex never
  // divides by zero.
  explicit HashMap(uint32_t bucketCount);
  // Deletes every entry with its name and value, then the buckets and their items.
  virtual ~HashMap();
  HashMap(const HashMap&) = delete;
  HashMap& operator=(const HashMap&) = delete;

  // The bucket of `key`: CRC-32 (zip polynomial) of the 16-byte MD5 digest of the key's bytes
  // (its whole length, no terminator), modulo the bucket count.
  uint32_t bucketIndex(const StringBuffer& key) const;
  // The entry whose name equals `key` byte for byte (case matters), or null.
  NamedObject* findEntry(const StringBuffer& key) const;
  // The value of the entry named `key` (owned by the table), or null when absent.
  StringBuffer* lookupValue(const StringBuffer& key) const;
  // Stores `value` under `key`; ownership of `value` passes to the table. An existing entry of
  // that name gets the new value (the old one is deleted), so a later duplicate wins.
  void insertOrReplace(const StringBuffer& key, StringBuffer* value);
  // Replaces `out`'s content with a copy of the value named `name` and answers true. False, with
  // `out` untouched, when `name` is null or absent.
  bool getValueInto(const char* name, StringBuffer& out) const;

  uint32_t bucketCount() const { return bucketCount_; }
  // The bucket list at `index`. Requires: index < bucketCount().
  const QX_List& bucket(uint32_t index) const { return buckets_[index]; }

 private:
  uint32_t bucketCount_;
  QX_List* buckets_;
};

}  // namespace qx
