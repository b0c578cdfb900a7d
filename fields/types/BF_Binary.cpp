/*
 * Implements binary fields that never carry an index: one with fixed-size slots that start with a
 * length word, and one that keeps its bytes in a VarChar file. Both share a template in which
 * every new value passes through SetBytes, which cuts it to the maximum length, zeroes the rest of
 * the buffer and sets the length. The length always travels beside the bytes, because a value may
 * contain zero bytes and no terminator can mark its end. A save compares and switches between the
 * new value and a remembered old one, and the length and null flag have to move together with the
 * bytes. Changing the maximum length copies all stored values through a temporary field, whose
 * files this field then takes over.
 */
#include "fields/types/BF_Binary.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_Guards.h"
#include "core/FBL_HexDump.h"
#include "core/FBL_Thread.h"
#include "fields/interfaces/FBL_Expression.h"
#include "fields/interfaces/FBL_FieldCatalogue.h"
#include "fields/interfaces/FBL_FieldTable.h"
#include "fields/types/BF_BLOB.h"
#include "fields/varchar/FBL_VarCharFile.h"

namespace {

// A binary field is never indexed.
constexpr uint16_t kNoIndexFlags =
    fbl::kFieldIndexed | fbl::kFieldUnique | fbl::kFieldUniqueInternal | fbl::kFieldByWords;
// Clears just the four index flags; others, such as Nullable, pass through unchanged.
constexpr uint16_t WithoutIndex(uint16_t flags) { return static_cast<uint16_t>(flags & ~kNoIndexFlags); }

// The bytes of a source field and their count, for AssignFromField; the
// source is not NULL and a method source has computed its value.
struct SourceBytes {
    std::vector<uint8_t> bytes;
};

// Fills out with the source's bytes and returns how many of them count. Only the BLOB branch
// applies the limit while reading; the others may leave more bytes in the vector than the returned
// count, so callers must go by the count and not by the vector's size.
uint32_t BytesOf(FBL_BaseField* source, uint32_t limit, SourceBytes& out) {
    const uint8_t type = source->GetType();
    const uint8_t* value = source->GetValuePointer();
    if (type == fbl::kTypeString || type == fbl::kTypeVarChar) {
        // The search for the terminator is bounded by the value size, so a string that fills its
        // whole buffer is not read past its end.
        const size_t n = strnlen(reinterpret_cast<const char*>(value), source->GetValueSize());
        out.bytes.assign(value, value + n);
    } else if (auto* blob = dynamic_cast<BF_BLOB*>(source); blob && (type == fbl::kTypeText || type == fbl::kTypeBLOB)) {
        // The first bytes of the data as they are (a BLOB's text form is a
        // hexadecimal dump of them).
        out.bytes.resize(std::min(blob->GetDataLength(), limit));
        // The inner resize shrinks the vector to what ReadData says it read, so no zero bytes from
        // the first resize are counted as data.
        if (!out.bytes.empty())
            out.bytes.resize(blob->ReadData(out.bytes.data(), static_cast<uint32_t>(out.bytes.size()), 0));
    } else if (auto* fixed = dynamic_cast<BF_FixedBinary*>(source)) {
        // The two binary classes need their own branches: the general one below would take the
        // full value size, padding included, instead of the value's length.
        out.bytes.assign(value, value + fixed->GetLength());
    } else if (auto* var = dynamic_cast<BF_VarBinary*>(source)) {
        out.bytes.assign(value, value + var->GetLength());
    } else {
        // The value as it lies in memory.
        out.bytes.assign(value, value + source->GetValueSize());
    }
    return static_cast<uint32_t>(std::min<size_t>(out.bytes.size(), limit));
}

// The method's text result, at most limit bytes; returns the count written
// and sets isNull.
uint32_t ComputeBytes(FBL_Expression* item, uint32_t record, uint8_t* out, uint32_t limit, bool* isNull) {
    // For a limit of 4 the scratch text has 6 bytes and GetString is told 5. The result's length
    // comes from the end pointer it returns, not from a search for a zero byte, and is then cut to
    // 4.
    std::vector<char> text(size_t{limit} + 2, 0);
    char* end = item->GetString(record, text.data(), limit + 1);
    *isNull = item->IsNull();
    const uint32_t n = *isNull ? 0 : std::min<uint32_t>(static_cast<uint32_t>(end - text.data()), limit);
    // All limit bytes of out are cleared first, so a shorter result leaves nothing of an earlier
    // value behind it. The caller's buffer must therefore hold limit bytes, however short the
    // result is.
    std::memset(out, 0, limit);
    std::memcpy(out, text.data(), n);
    return n;
}

FBL_String* HexXML(const uint8_t* bytes, uint32_t n) {
    auto* text = new FBL_String();
    // An empty value gives an empty text without the two line feeds. The caller owns the returned
    // string in both cases.
    if (n == 0) return text;
    std::unique_ptr<FBL_String> dump(HexDumpEncode(bytes, n, false, 0));
    text->Append("\n");
    text->Append(*dump);
    text->Append("\n");
    return text;
}

// The bytes up to the length, stopping at a zero byte, at most size - 1,
// then a terminator; returns the terminator's position.
char* BytesAsText(const uint8_t* bytes, uint32_t length, char* buffer, uint32_t size) {
    // With no room at all not even the terminator is written; this test also keeps size - 1 below
    // from wrapping round. With length 5 and size 4, three bytes are copied and buffer[3] becomes
    // the terminator.
    if (size == 0) return buffer;
    uint32_t n = 0;
    const uint32_t limit = std::min(length, size - 1);
    while (n < limit && bytes[n] != 0) {
        buffer[n] = static_cast<char>(bytes[n]);
        ++n;
    }
    buffer[n] = 0;
    return buffer + n;
}

// The decoded bytes of a hexadecimal dump (an empty text gives none).
std::vector<uint8_t> DecodeHex(const FBL_String* text) {
    std::vector<uint8_t> out;
    if (!text) return out;
    uint32_t count = text->Length();
    // count goes in as the number of characters and comes back as the number of decoded bytes. A
    // null result leaves the vector empty.
    std::unique_ptr<uint8_t[]> bytes(HexDumpDecode(text->c_str(), &count));
    if (bytes) out.assign(bytes.get(), bytes.get() + count);
    return out;
}

} // namespace

// ================================================================ shared

template <class Base>
void BF_BinaryValue<Base>::SetNull() {
    // The bytes are cleared as well as the flag and the length, so the buffer holds nothing of the
    // former value.
    std::memset(this->mBuffer.get(), 0, BufferSize());
    this->mIsNull = 1;
    this->mChanged = 1;
    mLength = 0;
}

// Makes the value non-NULL even when n is 0: an empty value and NULL are different states. With a
// maximum length of 4, six given bytes are cut to the first four without an error.
template <class Base>
void BF_BinaryValue<Base>::SetBytes(const uint8_t* bytes, uint32_t n) {
    n = std::min<uint32_t>(n, this->mMaxLength);
    uint8_t* buffer = this->mBuffer.get();
    // The test for n keeps a null pointer, which an empty vector may hand over, away from memmove;
    // memmove also allows bytes that lie in this same buffer.
    if (n) std::memmove(buffer, bytes, n);
    std::memset(buffer + n, 0, BufferSize() - n);
    mLength = static_cast<uint16_t>(n);
    this->mIsNull = 0;
    this->mChanged = 1;
}

template <class Base>
void BF_BinaryValue<Base>::AssignFromField(FBL_BaseField* source) {
    this->mChanged = 1;
    if (source->IsNull()) {
        SetNull();
        return;
    }
    // A method source computes into its own value memory first, since BytesOf reads the bytes from
    // there.
    if (source->IsMethod()) source->CalculateValue(source->GetCurrentRecord(), source->GetValuePointer());
    SourceBytes data;
    const uint32_t n = BytesOf(source, this->mMaxLength, data);
    SetBytes(data.bytes.data(), n);
}

// Computes into the given buffer, or into the field's own when it is null. The length and the null
// flag of the field change in either case, and mChanged is left alone. A given buffer must have
// room for mMaxLength bytes.
template <class Base>
void BF_BinaryValue<Base>::CalculateValue(uint32_t record, void* buffer) {
    this->mRecord = record;
    FBL_Expression* item = this->mDescriptor ? this->mDescriptor->mMethod : nullptr;
    if (!item) {
        this->mIsNull = 1;
        mLength = 0;
        return;
    }
    bool isNull = false;
    uint8_t* out = buffer ? static_cast<uint8_t*>(buffer) : this->mBuffer.get();
    mLength = static_cast<uint16_t>(ComputeBytes(item, record, out, this->mMaxLength, &isNull));
    this->mIsNull = isNull ? 1 : 0;
}

template <class Base>
FBL_String* BF_BinaryValue<Base>::GetValueAsString(uint32_t maxLength) {
    if (this->IsMethod()) CalculateValue(this->mRecord, this->mBuffer.get());
    if (this->IsNull()) return new FBL_String();
    // Reads through mValue rather than mBuffer, so a fixed field switched to its old value shows
    // the old bytes with their matching length.
    return HexDumpEncode(this->mValue, std::min<uint32_t>(mLength, maxLength), false, 0);
}

template <class Base>
FBL_String* BF_BinaryValue<Base>::GetValueAsXMLString() {
    if (this->IsMethod()) CalculateValue(this->mRecord, this->mBuffer.get());
    if (this->IsNull()) return new FBL_String();
    return HexXML(this->mValue, mLength);
}

// Gives the raw bytes, not a hex dump, and so ends at the first zero byte in the value. The
// returned pointer is the position of the terminator.
template <class Base>
char* BF_BinaryValue<Base>::GetValueAsText(char* buffer, uint32_t maxLength) {
    if (this->IsMethod()) CalculateValue(this->mRecord, this->mBuffer.get());
    if (this->IsNull()) {
        if (maxLength) buffer[0] = 0;
        return buffer;
    }
    return BytesAsText(this->mValue, mLength, buffer, maxLength);
}

// Takes the characters themselves as the bytes, unlike SetValueFromString, which decodes a hex
// dump. A null text gives an empty value, not NULL. The bounded search looks at no more than
// mMaxLength characters.
template <class Base>
void BF_BinaryValue<Base>::SetValueFromText(const char* text) {
    if (!text) text = "";
    SetBytes(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(strnlen(text, this->mMaxLength)));
}

template <class Base>
void BF_BinaryValue<Base>::SetValueFromString(FBL_String* text) {
    // A null or empty text decodes to no bytes, and SetBytes then stores an empty, non-NULL value.
    const std::vector<uint8_t> bytes = DecodeHex(text);
    SetBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

template <class Base>
void BF_BinaryValue<Base>::SetFlags(uint16_t flags, bool store) {
    FBL_BaseField::SetFlags(WithoutIndex(flags), store);
}

// The last step of both SetMaxLength methods. The new maximum must be set before the buffer is
// reallocated and before SetBytes, which cuts the kept bytes to it: a value of 10 bytes taken to
// length 6 keeps its first 6.
template <class Base>
void BF_BinaryValue<Base>::AdoptLength(uint16_t length, const std::vector<uint8_t>& bytes, uint8_t wasNull,
                                       uint32_t record, bool store) {
    this->mRecord = record;
    this->mMaxLength = length;
    this->ReallocBuffer();
    SetBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // These two lines must follow SetBytes, which clears the null flag and marks the value as
    // changed.
    this->mIsNull = wasNull;
    this->mChanged = 0;
    if (!store) return;
    if (FBL_FieldCatalogue* catalogue = this->GetCatalogue(); catalogue && this->GetCatalogueItem()) {
        catalogue->SetValue(this->GetCatalogueItem(), fbl::kPropertyMaxLength, std::to_string(length).c_str());
        this->FlushCatalogue();
    }
}

// The template's members are defined in this source file, so the two forms in use are instantiated
// here for other units to link against.
template class BF_BinaryValue<BF_STRING>;
template class BF_BinaryValue<BF_VarChar>;

// ================================================================ BF_FixedBinary

BF_FixedBinary::BF_FixedBinary(const char* name, uint16_t length, uint16_t flags)
    : BF_BinaryValue<BF_STRING>(name, static_cast<uint16_t>(std::min<uint32_t>(length, 0xFFFD) + 1), WithoutIndex(flags)) {
    // The base was constructed with one more than the length; the field's own maximum goes back to
    // the length itself, since every later cut uses it. A length of 65535 is lowered to 65533, so
    // the + 1 for the base still fits 16 bits.
    mMaxLength = static_cast<uint16_t>(std::min<uint32_t>(length, 0xFFFD));
    if (mDescriptor) mDescriptor->mType = fbl::kTypeFixedBinary;
}

BF_FixedBinary::~BF_FixedBinary() {
    // The value pointer may be on the old-value bytes.
    mValue = mBuffer.get();
}

// Reads a slot into the field, or into the given buffer. With a given buffer the null bit is not
// looked at, the field's length and flags stay as they are, and the bytes after the value are not
// cleared, so the caller must use the returned count.
uint32_t BF_FixedBinary::LoadRecord(uint32_t record, void* buffer) {
    mRecord = record;
    uint8_t* target = buffer ? static_cast<uint8_t*>(buffer) : mBuffer.get();
    if (!buffer) {
        mChanged = 0;
        mIsNull = StoredNullBit(record) ? 1 : 0;
        if (mIsNull) {
            std::memset(target, 0, GetValueSize());
            mLength = 0;
            return 0;
        }
    }
    FBL_EmbededFile* values = GetValueFile();
    if (!values || record == 0) return mLength;
    const uint32_t size = GetValueSize();
    std::vector<uint8_t> slot(size);
    // Records count from 1: with a value size of 10, record 3 starts at byte 20. The product is
    // formed in 64 bits so that large files do not overflow it.
    values->SetPosition(uint64_t{record - 1} * size);
    values->Read(slot.data(), size);
    // A damaged slot may claim more than the field's length: never more
    // than L bytes are taken.
    const uint32_t n = std::min<uint32_t>(fbl::Load16(slot.data(), values->GetDataFile()->IsSwapped()), mMaxLength);
    std::memcpy(target, slot.data() + 2, n);
    if (!buffer) {
        std::memset(target + n, 0, size - n);
        mLength = static_cast<uint16_t>(n);
    }
    return n;
}

// Stores the null bit and then the whole slot. The bytes come from mBuffer but the length from
// mLength, so the field must be on its new value when this is called.
void BF_FixedBinary::SaveRecord(uint32_t record) {
    StoreNullBit(record);
    if (FBL_EmbededFile* values = GetValueFile(); values && record != 0) {
        const uint32_t size = GetValueSize();
        const uint16_t length = IsNull() ? 0 : std::min<uint16_t>(mLength, mMaxLength);
        // The slot starts as zeros and is written at full size, so a NULL or shorter value
        // overwrites every byte of the one stored before.
        std::vector<uint8_t> slot(size, 0);
        fbl::Store16(slot.data(), length, values->GetDataFile()->IsSwapped());
        std::memcpy(slot.data() + 2, mBuffer.get(), length);
        values->SetPosition(uint64_t{record - 1} * size);
        values->Write(slot.data(), size);
    }
    mChanged = 0;
}

// Only the length word depends on byte order: 00 05 becomes 05 00, and the value's bytes stay in
// place.
void BF_FixedBinary::SwapBytes(void* buffer, uint32_t size) {
    if (size < 2) return;
    auto* slot = static_cast<uint8_t*>(buffer);
    fbl::Store16(slot, fbl::Load16(slot, true));
}

// The old value is kept in the form of a slot, with the length word first and the bytes from
// offset 2, but with the length in machine order. For a NULL value only the flag is kept; the old
// bytes are then out of date and must not be read.
void BF_FixedBinary::RememberOldValue() {
    if (IsMethod() || !mOldValue) return;
    mOldIsNull = mIsNull;
    if (mIsNull) return;
    fbl::Store16(mOldValue, mLength);
    std::memcpy(mOldValue + 2, mValue, mLength);
}

void BF_FixedBinary::LoadOldValue() {
    FBL_BaseField::LoadOldValue();
    // The stored slot's length word, bounded as a loaded value's.
    if (mOldValue && !mOldIsNull)
        fbl::Store16(mOldValue, std::min<uint16_t>(fbl::Load16(mOldValue), mMaxLength));
}

// A missing old value counts as changed. The lengths are compared before the bytes, so memcmp runs
// only over a length both sides share; it also tells the bytes AB from AB 00, which look alike in
// a zero-padded buffer.
bool BF_FixedBinary::IsValueChanged() {
    const bool nowNull = IsNull();
    const bool oldNull = mOldIsNull != 0 && HasFlag(fbl::kFieldNullable);
    if (nowNull != oldNull) return true;
    if (nowNull) return false;
    if (!mOldValue) return true;
    const uint16_t oldLength = std::min<uint16_t>(fbl::Load16(mOldValue), mMaxLength);
    return oldLength != mLength || std::memcmp(mOldValue + 2, mValue, mLength) != 0;
}

// Switches to the old value by pointing mValue at it, without copying. The test of mOnOldValue
// stops a second call from saving the old length as if it were the new one.
void BF_FixedBinary::UseOldValue() {
    if (!mChanged || mOnOldValue) return;
    mSavedIsNull = mIsNull;
    mIsNull = mOldIsNull;
    if (!mOldValue) return;
    mSavedLength = mLength;
    mLength = std::min<uint16_t>(fbl::Load16(mOldValue), mMaxLength);
    mValue = mOldValue + 2;
    mOnOldValue = true;
}

void BF_FixedBinary::UseNewValue() {
    if (!mChanged) return;
    mIsNull = mSavedIsNull;
    if (!mOnOldValue) return;
    // The new bytes never left mBuffer, so only the length and the pointer have to go back.
    mLength = mSavedLength;
    mValue = mBuffer.get();
    mOnOldValue = false;
}

void BF_FixedBinary::SetMaxLength(uint16_t length, bool store) {
    length = static_cast<uint16_t>(std::min<uint32_t>(length, 0xFFFD));
    if (length == mMaxLength) return;
    // The copy reads every record through this field: the current value is
    // kept aside.
    UseNewValue();
    const std::vector<uint8_t> bytes(mBuffer.get(), mBuffer.get() + mLength);
    const uint8_t wasNull = mIsNull;
    const uint32_t record = mRecord;
    if (mTable && !IsMethod() && GetValueFile()) {
        // The temporary field has the new length and reads every record through this one. Its
        // finished value file then moves to this descriptor, and the exchange leaves null behind
        // so that the file has one owner.
        BF_FixedBinary temporary(mName.c_str(), length, 0);
        temporary.TakeValuesFrom(this, false);
        mDescriptor->mValueFile = std::exchange(temporary.GetDescriptor()->mValueFile, nullptr);
    }
    AdoptLength(length, bytes, wasNull, record, store);
}

// Differs from TakeValuesFrom only in the last argument: here the source's type decides whether
// its values are read through the field, there they always are. A source without stored values
// changes nothing.
void BF_FixedBinary::CopyValuesFrom(FBL_BaseField* source, bool dropSourceIndex) {
    if (HasStoredValues(source)) RewriteSlots(source, dropSourceIndex, ReadsValuesThroughField(source->GetType()));
}

void BF_FixedBinary::TakeValuesFrom(FBL_BaseField* source, bool dropSourceIndex) {
    if (HasStoredValues(source)) RewriteSlots(source, dropSourceIndex, true);
}

// Writes all values into a new file before the old file objects are deleted and the new one is
// attached. An exception during the writing skips those later steps, so the descriptors keep their
// file pointers.
void BF_FixedBinary::RewriteSlots(FBL_BaseField* source, bool dropSourceIndex, bool through) {
    FieldDescriptor* old = BeginCopyFrom(source);
    FBL_FieldTable* table = source->GetTable();

    FBL_EmbededFile* oldValues = old->mValueFile;
    // The old second file (the reference file of a VarChar-based source, the
    // BLOB file of a BLOB-based one) goes with the old values.
    FBL_EmbededFile* goingSecond =
        old->mSecondFile && (through || fbl::IsBLOBFamilyType(old->mType)) ? old->mSecondFile : nullptr;
    uint32_t opens = 0;
    std::unique_ptr<FBL_EmbededFile> copy = WriteValueFileAfresh(
        source->ChooseDataFile(false), oldValues, table->GetRecordFile()->GetID(), source->GetFieldPosition(),
        &opens, [&](FBL_EmbededFile& out) {
            const uint32_t newSize = GetValueSize();
            const bool newSwapped = out.GetDataFile()->IsSwapped();
            std::vector<uint8_t> slot(newSize);
            // Slots are written one after another from the start with no positioning per record,
            // so the loop must deliver one call for each slot, in record order, NULL values
            // included.
            out.SetPosition(0);
            ForEachSourceValue(source, through, [&](uint32_t) {
                // This field's own current value serves as the converter, so after the copy it
                // holds the last record's value; SetMaxLength restores the current one for that
                // reason.
                AssignFromField(source);
                // One slot buffer serves all records: without the fill, a value of 2 bytes after
                // one of 9 would carry 7 old bytes into the file.
                std::fill(slot.begin(), slot.end(), 0);
                const uint16_t length = IsNull() ? 0 : mLength;
                fbl::Store16(slot.data(), length, newSwapped);
                std::memcpy(slot.data() + 2, mBuffer.get(), length);
                out.Write(slot.data(), newSize);
            });
            out.Flush();
            // The old keys go before the new values are in.
            if (dropSourceIndex) source->DropIndex(true);
        },
        goingSecond, mKeepRetiredFiles != 0);
    // From here on the new file is complete. Each pointer in the old descriptor is set to null
    // after its delete, so it cannot be used or deleted again.
    delete oldValues;
    old->mValueFile = nullptr;
    if (goingSecond) {
        delete goingSecond;
        old->mSecondFile = nullptr;
    }
    delete mDescriptor->mValueFile;
    mDescriptor->mValueFile = copy.release();
    // Opens the new file as many times as WriteValueFileAfresh reported through opens.
    for (; opens; --opens) mDescriptor->mValueFile->Open();
    if (dropSourceIndex) old->mIndex.Free();
}

// ================================================================ BF_VarBinary

BF_VarBinary::BF_VarBinary(const char* name, uint16_t length, uint16_t flags)
    : BF_BinaryValue<BF_VarChar>(name, length, WithoutIndex(flags)) {
    if (mDescriptor) mDescriptor->mType = fbl::kTypeVarBinary;
}

BF_VarBinary::~BF_VarBinary() = default;

// A length of 0 stands for the whole value. For a given buffer the length is taken as it is, so
// the buffer must hold that many bytes; only a load into the field's own buffer is held to
// mMaxLength and updates the null flag, the length and mChanged.
uint32_t BF_VarBinary::LoadRecordPart(uint32_t record, void* buffer, uint32_t length) {
    mRecord = record;
    uint8_t* target = buffer ? static_cast<uint8_t*>(buffer) : mBuffer.get();
    uint32_t limit = length == 0 ? mMaxLength : length;
    if (!buffer) {
        limit = std::min<uint32_t>(limit, mMaxLength);
        mChanged = 0;
        mIsNull = StoredNullBit(record) ? 1 : 0;
        if (mIsNull) {
            std::memset(target, 0, uint32_t{mMaxLength} + 1);
            mLength = 0;
            return 0;
        }
    }
    FBL_VarCharFile* values = GetVarCharFile();
    const uint32_t n = values && record != 0 ? values->ReadValue(record, target, limit) : 0;
    if (!buffer) {
        // The buffer has one byte more than the maximum: with a maximum of 8 and 3 bytes read, the
        // 6 bytes that follow are cleared.
        std::memset(target + n, 0, uint32_t{mMaxLength} + 1 - n);
        mLength = static_cast<uint16_t>(n);
    }
    return n;
}

uint32_t BF_VarBinary::LoadRecord(uint32_t record, void* buffer) { return LoadRecordPart(record, buffer, mMaxLength); }

// Hands out the buffer itself, not a copy, so the pointer is good only until the value changes. It
// is set for NULL too, where the count of 0 is what matters.
uint32_t BF_VarBinary::ItemBytes(bool, std::vector<uint8_t>&, const uint8_t*& bytes) {
    bytes = mBuffer.get();
    return IsNull() ? 0 : std::min<uint32_t>(mLength, mMaxLength);
}

void BF_VarBinary::ClearNullBit(uint32_t record) {
    mLength = 0;
    BF_BinaryValue<BF_VarChar>::ClearNullBit(record);
}

// Nothing to swap: the bytes carry no length word here, unlike a slot of the fixed field.
void BF_VarBinary::SwapBytes(void*, uint32_t) {}

// The old bytes are kept without a length word; their length goes to mOldLength. For NULL that
// length is not updated, so mOldIsNull has to be tested first.
void BF_VarBinary::RememberOldValue() {
    if (IsMethod() || !mOldValue) return;
    mOldIsNull = mIsNull;
    if (mIsNull) return;
    std::memcpy(mOldValue, mBuffer.get(), mLength);
    mOldLength = mLength;
}

void BF_VarBinary::LoadOldValue() {
    if (IsMethod()) return;
    mSavedIsNull = mIsNull;
    mOldIsNull = StoredNullBit(mRecord) ? 1 : 0;
    // Set before the early returns, so a record past the end of the value file counts as having an
    // empty old value, not the length of an earlier one.
    mOldLength = 0;
    if (mOldIsNull) return;
    if (!mOldValue) mOldValue = new uint8_t[GetValueSize() + 1]();
    FBL_VarCharFile* values = GetVarCharFile();
    if (!values || mRecord == 0 || mRecord > values->GetRecordCount()) return;
    mOldLength = static_cast<uint16_t>(values->ReadValue(mRecord, mOldValue, mMaxLength));
}

bool BF_VarBinary::IsValueChanged() {
    const bool nowNull = IsNull();
    const bool oldNull = mOldIsNull != 0 && HasFlag(fbl::kFieldNullable);
    if (nowNull != oldNull) return true;
    if (nowNull) return false;
    if (!mOldValue) return true;
    // A value cut to a prefix of itself has changed too.
    return mOldLength != mLength || std::memcmp(mOldValue, mBuffer.get(), mLength) != 0;
}

void BF_VarBinary::UseOldValue() {
    if (!mChanged) return;
    FBL_BaseField::UseOldValue();
    // The lengths are exchanged along with the base's switch, and UseNewValue makes the same
    // exchange back. With new length 5 and old length 3, mLength is 3 in between. The two calls
    // must therefore alternate.
    if (mOldValue) std::swap(mLength, mOldLength);
}

void BF_VarBinary::UseNewValue() {
    if (!mChanged) return;
    FBL_BaseField::UseNewValue();
    if (mOldValue) std::swap(mLength, mOldLength);
}

void BF_VarBinary::SetMaxLength(uint16_t length, bool store) {
    if (length == mMaxLength) return;
    // The copy below loads every record into this field's buffer, so the current value, null flag
    // and record number are kept aside for AdoptLength.
    const std::vector<uint8_t> bytes(mBuffer.get(), mBuffer.get() + mLength);
    const uint8_t wasNull = mIsNull;
    const uint32_t record = mRecord;
    if (mTable && !IsMethod() && GetVarCharFile()) {
        BF_VarBinary temporary(mName.c_str(), length, 0);
        temporary.TakeValuesFrom(this, false);
        FieldDescriptor* own = temporary.GetDescriptor();
        // Values of this class live in two files that belong together, so both move from the
        // temporary field, which is left with neither.
        mDescriptor->mValueFile = std::exchange(own->mValueFile, nullptr);
        mDescriptor->mSecondFile = std::exchange(own->mSecondFile, nullptr);
    }
    AdoptLength(length, bytes, wasNull, record, store);
}
