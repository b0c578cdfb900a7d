// The Oracle driver's connection: logon, statements with placeholders bound
// by number, transactions, error texts and the table list.
#pragma once

#include <cstdint>
#include <string>

#include "api/DB_Driver.h"

class DBConnection_ORACLE : public DBConnection {
 public:
  DBConnection_ORACLE();
  ~DBConnection_ORACLE() override;

  bool IsConnected() override { return fConnected != 0; }
  std::uint32_t GetType() override { return fType; }
  bool HasError() override;
  bool Connect(const char* const* record, std::uint32_t count) override;
  void Disconnect() override;
  const char* GetDriverName() override { return "oracle"; }
  bool SqlExecute(const char* text, const HostBindRecord* records, std::uint32_t count,
                  std::uint32_t* affected) override;
  DBCursor* SqlQuery(const char* text, const HostBindRecord* records, std::uint32_t count,
                     std::uint32_t largeValues) override;
  void TransactionStep1() override {}
  std::uint32_t TransactionStep2() override;
  std::uint32_t TransactionStep3() override;
  const char* GetErrorMessage() override;
  DBObjectList& GetCursorList() override { return fCursors; }
  bool RemoveCursor(std::uint32_t id) override { return fCursors.RemoveById(id); }
  DBCursor* FindCursor(std::uint32_t id) override { return fCursors.Find(id); }
  DBCursor* GetCursorByIndex(std::uint32_t index) override { return fCursors.At(index); }
  std::uint32_t GetCursorCount() override { return fCursors.Count(); }
  void GetTableList(char* buffer, std::uint32_t* size) override;
  void AddCursor(DBCursor* cursor) override { fCursors.Append(cursor); }
  void DeleteCursors() override { fCursors.DeleteAll(); }

  // The return code of the login area (what HasError and GetErrorMessage see).
  std::uint16_t LoginCode() const;
  void SetLoginCode(std::uint16_t code);

 private:
  bool Prepare(unsigned char* cda, const char* text, const HostBindRecord* records, std::uint32_t count);
  void Succeeded();

  std::uint32_t fConnected = 0;
  std::uint32_t fType = 0;
  DBObjectList fCursors;
  unsigned char fLogin[64];
  unsigned char fHost[256];
  std::string fDriverError; // a failure the driver finds itself, before any call
};

// Read and write the two fields of an OCI area the driver uses.
std::uint32_t ORA_RowsProcessed(const unsigned char* area);
std::uint16_t ORA_ReturnCode(const unsigned char* area);
