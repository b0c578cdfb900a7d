// The Oracle driver's cursor: a forward-only walk over the result of an
// executed SELECT, fetched in batches of rows into per-column arrays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/DB_Driver.h"
#include "drivers/oracle/DBColumn_ORACLE.h"

class DBConnection_ORACLE;

class DBCursor_ORACLE : public DBCursor {
 public:
  DBCursor_ORACLE() = default;
  ~DBCursor_ORACLE() override;

  // Takes the cursor area (64 bytes, allocated with new[]) whatever the result.
  bool Init(DBConnection_ORACLE* connection, unsigned char* area, std::uint32_t largeValues);

  void Close() override;
  bool IsOpen() override { return fColumnCount != 0; }
  DBConnection* GetConnection() override;
  bool HasError() override;
  const char* GetErrorMessage() override;
  bool IsEOF() override { return fEnd != 0; }
  bool IsBOF() override { return fStart != 0; }
  bool First() override { return false; }
  bool Last() override { return false; }
  bool Next() override;
  bool Prev() override { return false; }
  std::uint32_t GetFieldCount() override { return fColumnCount; }
  std::uint32_t GetRecordCount() override { return fRowsFetched; }
  std::uint32_t GetRecordNumber() override { return fRecord; }
  std::uint32_t GetFieldType(std::uint32_t field) override;
  std::uint32_t GetFieldLength(std::uint32_t field) override;
  const char* GetFieldName(std::uint32_t field) override;
  const void* GetFieldData(std::uint32_t field, std::uint32_t* length) override;
  const char* GetFieldDataString(std::uint32_t field) override;
  bool IsNull(std::uint32_t field) override;
  virtual void FreeColumns(); // slot 21

  std::uint32_t RowsPerFetch() const { return fRowsPerFetch; }

 private:
  bool DescribeColumns();
  void LoadRow();
  DBColumn_ORACLE* Column(std::uint32_t field);

  std::uint32_t fStart = 0;
  std::uint32_t fEnd = 1;
  std::uint32_t fRecord = 0;
  std::uint32_t fRowsFetched = 0;
  std::uint32_t fColumnCount = 0;
  std::vector<DBColumn_ORACLE*> fColumns;
  DBConnection_ORACLE* fConnection = nullptr;
  std::uint32_t fRowsPerFetch = 1;
  std::uint32_t fArrayFetch = 0;
  unsigned char* fArea = nullptr;
  std::uint32_t fRowIndex = 0;
  std::uint32_t fBatchRows = 0;
  std::uint32_t fFetchedOnce = 0;
  std::uint16_t fFetchError = 0; // a fetch that failed, not the end of the data
  std::string fError;            // a failure the driver finds itself
};
