// The interface between the host's database library and a driver library.
//
// The database library loads a driver library, finds its three exports
// (below) and drives connections and cursors through the abstract classes
// DBObject, DBConnection and DBCursor, calling them slot by slot: the order
// of the virtual operations below is therefore part of the interface and is
// shared by every driver. Never insert, remove or reorder a virtual operation.
//
// Header-only: a driver library includes it and links nothing of the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One value bound to a statement, as the host passes them in an array.
struct HostBindRecord {
  const void* data;     // the value's bytes (not terminated)
  std::uint32_t length; // number of bytes
  std::uint32_t binary; // not 0 for a binary value
};

// Host type codes a driver reports from DBCursor::GetFieldType.
enum : std::uint32_t {
  kHostFixedChar = 2,
  kHostText = 3,
  kHostBinary = 5,
  kHostDateTime = 6,
  kHostDate = 7,
  kHostTime = 8,
  kHostFloat = 10,
  kHostDouble = 11,
  kHostLong = 12,
  kHostShort = 13,
  kHostLongLong = 16,
};

class DBObject {
 public:
  virtual ~DBObject() = default;
  std::uint32_t id = 0;
};

class DBCursor;
class DBConnection;

// An ordered, growable list of cursors a connection owns.
class DBObjectList {
 public:
  DBObjectList() = default;
  DBObjectList(const DBObjectList&) = delete;
  DBObjectList& operator=(const DBObjectList&) = delete;
  ~DBObjectList() { DeleteAll(); }

  void Append(DBCursor* cursor) { fItems.push_back(cursor); }
  inline void DeleteAll();
  inline bool RemoveById(std::uint32_t id);
  DBCursor* At(std::uint32_t index) const { return index < fItems.size() ? fItems[index] : nullptr; }
  inline DBCursor* Find(std::uint32_t id) const;
  std::uint32_t Count() const { return static_cast<std::uint32_t>(fItems.size()); }

 private:
  std::vector<DBCursor*> fItems;
};

class DBConnection : public DBObject {
 public:
  ~DBConnection() override = default;                             // slot 0
  virtual bool IsConnected() = 0;                                 // 1
  virtual std::uint32_t GetType() = 0;                            // 2
  virtual bool HasError() = 0;                                    // 3
  virtual bool Connect(const char* const* record, std::uint32_t count) = 0; // 4
  virtual void Disconnect() = 0;                                  // 5
  virtual const char* GetDriverName() = 0;                        // 6
  virtual bool SqlExecute(const char* text, const HostBindRecord* records, std::uint32_t count,
                          std::uint32_t* affected) = 0;           // 7
  virtual DBCursor* SqlQuery(const char* text, const HostBindRecord* records, std::uint32_t count,
                             std::uint32_t largeValues) = 0;      // 8
  virtual void TransactionStep1() = 0;                            // 9
  virtual std::uint32_t TransactionStep2() = 0;                   // 10
  virtual std::uint32_t TransactionStep3() = 0;                   // 11
  virtual const char* GetErrorMessage() = 0;                      // 12
  virtual DBObjectList& GetCursorList() = 0;                      // 13
  virtual bool RemoveCursor(std::uint32_t id) = 0;                // 14
  virtual DBCursor* FindCursor(std::uint32_t id) = 0;             // 15
  virtual DBCursor* GetCursorByIndex(std::uint32_t index) = 0;    // 16
  virtual std::uint32_t GetCursorCount() = 0;                     // 17
  virtual void GetTableList(char* buffer, std::uint32_t* size) = 0; // 18
  virtual void AddCursor(DBCursor* cursor) = 0;                   // 19
  virtual void DeleteCursors() = 0;                               // 20
};

// A query result walked record by record; fields are numbered from 1.
class DBCursor : public DBObject {
 public:
  ~DBCursor() override = default;                                 // slot 0
  virtual void Close() = 0;                                       // 1
  virtual bool IsOpen() = 0;                                      // 2
  virtual DBConnection* GetConnection() = 0;                      // 3
  virtual bool HasError() = 0;                                    // 4
  virtual const char* GetErrorMessage() = 0;                      // 5
  virtual bool IsEOF() = 0;                                       // 6
  virtual bool IsBOF() = 0;                                       // 7
  virtual bool First() = 0;                                       // 8
  virtual bool Last() = 0;                                        // 9
  virtual bool Next() = 0;                                        // 10
  virtual bool Prev() = 0;                                        // 11
  virtual std::uint32_t GetFieldCount() = 0;                      // 12
  virtual std::uint32_t GetRecordCount() = 0;                     // 13
  virtual std::uint32_t GetRecordNumber() = 0;                    // 14
  virtual std::uint32_t GetFieldType(std::uint32_t field) = 0;    // 15
  virtual std::uint32_t GetFieldLength(std::uint32_t field) = 0;  // 16
  virtual const char* GetFieldName(std::uint32_t field) = 0;      // 17
  virtual const void* GetFieldData(std::uint32_t field, std::uint32_t* length) = 0; // 18
  virtual const char* GetFieldDataString(std::uint32_t field) = 0; // 19
  virtual bool IsNull(std::uint32_t field) = 0;                   // 20
};

inline void DBObjectList::DeleteAll() {
  std::vector<DBCursor*> items;
  items.swap(fItems); // a cursor's destructor may look at the list
  for (DBCursor* c : items) delete c;
}

inline bool DBObjectList::RemoveById(std::uint32_t id) {
  for (std::size_t i = 0; i < fItems.size(); ++i) {
    if (fItems[i] != nullptr && fItems[i]->id == id) {
      DBCursor* c = fItems[i];
      fItems.erase(fItems.begin() + static_cast<std::ptrdiff_t>(i));
      delete c;
      return true;
    }
  }
  return false;
}

inline DBCursor* DBObjectList::Find(std::uint32_t id) const {
  for (DBCursor* c : fItems)
    if (c != nullptr && c->id == id) return c;
  return nullptr;
}

// The three exports of every driver library (C linkage, looked up by name).
extern "C" {
typedef DBConnection* (*DBNewConnectionFn)();
typedef void (*DBReleaseConnectionFn)(DBConnection*);
typedef void (*DBSetIdCounterFn)(std::uint32_t*);
}
