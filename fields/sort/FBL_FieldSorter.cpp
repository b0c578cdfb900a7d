#include "fields/sort/FBL_FieldSorter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "core/FBL_Algorithms.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Thread.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/interfaces/FBL_Task.h"

namespace {

uint32_t LoadRecord(const uint8_t* p) {
    uint32_t r;
    std::memcpy(&r, p, 4);
    return r;
}

void StoreRecord(uint8_t* p, uint32_t r) { std::memcpy(p, &r, 4); }

// The key bytes of an inline kind (0 for the field's own comparison).
uint32_t KeySizeOf(FBL_SortKeyKind kind) {
    switch (kind) {
    case FBL_SortKeyKind::kField: return 0;
    case FBL_SortKeyKind::kUnsigned8: return 1;
    case FBL_SortKeyKind::kSigned16:
    case FBL_SortKeyKind::kUnsigned16: return 2;
    case FBL_SortKeyKind::kSigned32:
    case FBL_SortKeyKind::kUnsigned32:
    case FBL_SortKeyKind::kFloat: return 4;
    case FBL_SortKeyKind::kSigned64:
    case FBL_SortKeyKind::kUnsigned64:
    case FBL_SortKeyKind::kDouble: return 8;
    }
    return 0;
}

// In-place heap sort of items[0 .. n): a max-heap under `less`, built from
// the middle downwards, then the first item swapped to the end of the
// shrinking range. After every pass `pass` is called; a false answer ends
// the sort early (the order is then undefined) and the sort answers false.
template <class Item, class Less, class Pass>
bool HeapSort(Item* items, uint32_t n, Less less, Pass pass) {
    auto sift = [&](uint32_t root, uint32_t end) {
        for (;;) {
            uint32_t child = 2 * root + 1;
            if (child >= end) return;
            if (child + 1 < end && less(items[child], items[child + 1])) ++child;
            if (!less(items[root], items[child])) return;
            std::swap(items[root], items[child]);
            root = child;
        }
    };
    if (n < 2) return true;
    for (uint32_t i = n / 2; i-- > 0;) {
        sift(i, n);
        if (!pass()) return false;
    }
    for (uint32_t end = n - 1; end > 0; --end) {
        std::swap(items[0], items[end]);
        sift(0, end);
        if (!pass()) return false;
    }
    return true;
}

// The largest free block's share the sorters may use.
uint32_t SorterBudget() { return static_cast<uint32_t>(uint64_t{GetMaxMem()} * 3 / 4); }

} // namespace

// ---------------------------------------------------------------- fixed keys

FBL_FieldSorter::FBL_FieldSorter(FBL_BaseField* field, uint32_t total, FBL_Task* task)
    : mField(field), mTask(task), mKeySize(field->GetKeySize()), mItemSize(mKeySize + 4),
      mMinItemSize(mKeySize + 4), mBudget(SorterBudget()), mTotal(total) {}

FBL_FieldSorter::~FBL_FieldSorter() = default;

void FBL_FieldSorter::Init() {
    if (mBuffer) return;  // started already
    const uint64_t perItem = uint64_t{mItemSize} + sizeof(uint8_t*);
    if (uint64_t{mTotal} * perItem < mBudget) mBudget = static_cast<uint32_t>(uint64_t{mTotal} * perItem);
    mCapacity = static_cast<uint32_t>(mBudget / perItem + 1);
    mBufferSize = mCapacity * mItemSize;
    mBuffer.reset(new uint8_t[mBufferSize]);
    mItems.reset(new uint8_t*[mCapacity]);
    mEnd = mBuffer.get() + mBufferSize;
    Reset();
}

void FBL_FieldSorter::Add(uint32_t record) {
    if (!mBuffer) FBL_RaiseAssertion();
    mItems[mItemCount++] = mWrite;
    mWrite += mKeySize;
    StoreRecord(mWrite, record);
    mWrite += 4;
    if (static_cast<uint64_t>(mEnd - mWrite) < mItemSize) Flush();
}

uint32_t FBL_FieldSorter::RecordOf(const uint8_t* item) const { return LoadRecord(item + mKeySize); }

uint32_t FBL_FieldSorter::KeyLength(const uint8_t*) const { return mKeySize; }

void FBL_FieldSorter::Reset() {
    mItemCount = 0;
    mWrite = mBuffer.get();
}

bool FBL_FieldSorter::StopRequested() const { return mTask && mTask->IsStopRequested(); }

template <class Less>
bool FBL_FieldSorter::SortItemsBy(Less less) {
    FBL_ThrottledYield yield;
    return HeapSort(mItems.get(), mItemCount, less, [&] {
        yield.Pass();
        return !StopRequested();
    });
}

namespace {

// A fixed key of the sorter read as its number, then the record behind it.
template <class V>
struct InlineKeyLess {
    bool operator()(const uint8_t* a, const uint8_t* b) const {
        V x, y;
        std::memcpy(&x, a, sizeof(V));
        std::memcpy(&y, b, sizeof(V));
        if constexpr (std::is_floating_point_v<V>) {
            // The fields' order: NaN first and equal to NaN.
            const bool nx = std::isnan(x), ny = std::isnan(y);
            if (nx || ny) {
                if (nx != ny) return nx;
                return LoadRecord(a + sizeof(V)) < LoadRecord(b + sizeof(V));
            }
        }
        if (x < y) return true;
        if (y < x) return false;
        return LoadRecord(a + sizeof(V)) < LoadRecord(b + sizeof(V));
    }
};

// Key forms (a length byte, the characters, then the record) of a field
// whose order is its characters' bytes, a text before a longer one it
// begins: the field's CompareValues, inline.
struct ByteKeyFormLess {
    bool operator()(const uint8_t* a, const uint8_t* b) const {
        const uint32_t na = a[0];
        const uint32_t nb = b[0];
        const int r = std::memcmp(a + 1, b + 1, std::min(na, nb));
        if (r != 0) return r < 0;
        if (na != nb) return na < nb;
        return LoadRecord(a + 1 + na) < LoadRecord(b + 1 + nb);
    }
};

// A key form beside its first eight characters as one big-endian number
// (zeros past the text's end). Two numbers that differ order their forms as
// ByteKeyFormLess does: the first differing byte is either a character of
// both texts or the end of the shorter one, which sorts first. Equal
// numbers leave the order to the whole forms. The heap sort then makes the
// same comparisons with the same answers, mostly without following the
// pointers into the sorter's buffer.
struct PrefixedForm {
    uint64_t prefix;
    uint8_t* form;
};

uint64_t PrefixOf(const uint8_t* form) {
    const uint32_t n = std::min<uint32_t>(form[0], 8);
    uint64_t prefix = 0;
    for (uint32_t i = 0; i < 8; ++i) prefix = (prefix << 8) | (i < n ? form[1 + i] : 0u);
    return prefix;
}

struct PrefixedFormLess {
    bool operator()(const PrefixedForm& a, const PrefixedForm& b) const {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return ByteKeyFormLess{}(a.form, b.form);
    }
};

} // namespace

bool FBL_FieldSorter::SortItems() {
    if (HoldsKeyForms() && mField->GetByteOrderedKey()) {
        std::unique_ptr<PrefixedForm[]> forms(new (std::nothrow) PrefixedForm[mItemCount]);
        // Without room for the prefixes the forms are sorted as they are.
        if (!forms) return SortItemsBy(ByteKeyFormLess{});
        for (uint32_t i = 0; i < mItemCount; ++i) forms[i] = {PrefixOf(mItems[i]), mItems[i]};
        FBL_ThrottledYield yield;
        const bool done = HeapSort(forms.get(), mItemCount, PrefixedFormLess{}, [&] {
            yield.Pass();
            return !StopRequested();
        });
        for (uint32_t i = 0; i < mItemCount; ++i) mItems[i] = forms[i].form;
        return done;
    }
    // The inline kinds need the item to be the number and the record.
    if (mKeySize == KeySizeOf(mKeyKind)) {
        switch (mKeyKind) {
        case FBL_SortKeyKind::kField: break;
        case FBL_SortKeyKind::kUnsigned8: return SortItemsBy(InlineKeyLess<uint8_t>{});
        case FBL_SortKeyKind::kSigned16: return SortItemsBy(InlineKeyLess<int16_t>{});
        case FBL_SortKeyKind::kUnsigned16: return SortItemsBy(InlineKeyLess<uint16_t>{});
        case FBL_SortKeyKind::kSigned32: return SortItemsBy(InlineKeyLess<int32_t>{});
        case FBL_SortKeyKind::kUnsigned32: return SortItemsBy(InlineKeyLess<uint32_t>{});
        case FBL_SortKeyKind::kSigned64: return SortItemsBy(InlineKeyLess<int64_t>{});
        case FBL_SortKeyKind::kUnsigned64: return SortItemsBy(InlineKeyLess<uint64_t>{});
        case FBL_SortKeyKind::kFloat: return SortItemsBy(InlineKeyLess<float>{});
        case FBL_SortKeyKind::kDouble: return SortItemsBy(InlineKeyLess<double>{});
        }
    }
    return SortItemsBy([this](const uint8_t* a, const uint8_t* b) {
        int32_t c = mField->CompareValues(a, b);
        if (c != 0) return c < 0;
        return RecordOf(a) < RecordOf(b);
    });
}

void FBL_FieldSorter::InsertItems() {
    FBL_SecondaryIndex* index = mIndex;
    if (!index) {
        if (mField->HasFlag(fbl::kFieldIndexed) && !mField->GetIndex()) mField->CreateIndexIfNeeded();
        index = mField->GetIndex();
    }
    if (!index) FBL_RaiseAssertion();
    index->SetField(mField);

    // The field's own value comes back on every way out: each key is
    // copied into the value buffer in turn.
    uint8_t* value = mField->GetValuePointer();
    if (!value) FBL_RaiseAssertion();
    const uint32_t valueSize = mField->GetValueSize();
    struct Restore {
        uint8_t* value;
        std::vector<uint8_t> saved;
        ~Restore() { std::memcpy(value, saved.data(), saved.size()); }
    } restore{value, std::vector<uint8_t>(value, value + valueSize)};

    const double step = 2.0 * mTotal / 100.0;
    double next = mDone + step;
    FBL_ThrottledYield yield;
    for (uint32_t i = 0; i < mItemCount && !StopRequested(); ++i) {
        yield.Pass();
        std::memcpy(value, mItems[i], std::min(valueSize, KeyLength(mItems[i])));
        index->InsertKey(RecordOf(mItems[i]));
        ++mDone;
        if (mDone > next) {
            next += step;
            if (mTask) mTask->ReportStep();
        }
    }
}

void FBL_FieldSorter::Flush() {
    if (!mBuffer) return;
    // The buffer is empty again however the flush ends.
    struct Empty {
        FBL_FieldSorter* sorter;
        ~Empty() { sorter->Reset(); }
    } empty{this};
    if (mItemCount == 0) return;
    if (!SortItems() || StopRequested()) return;
    InsertItems();
}

// ---------------------------------------------------------------- strings

FBL_FieldSorterStr::FBL_FieldSorterStr(FBL_BaseField* field, uint32_t total, FBL_Task* task,
                                       uint32_t longestKey)
    : FBL_FieldSorter(field, total, task) {
    // The largest item: a length byte, at most 255 characters (the key
    // size or the longest key the field makes, when smaller), the record.
    mItemSize = 1 + std::min({mKeySize, longestKey, uint32_t{255}}) + 4;
    mMinItemSize = 5;
}

FBL_FieldSorterStr::~FBL_FieldSorterStr() = default;

void FBL_FieldSorterStr::Init() {
    if (mBuffer) return;  // started already
    // The buffer: 2/3 of the budget, but no more than every record's
    // longest item, and room for one such item at least.
    const uint64_t need = uint64_t{mTotal} * (uint64_t{mItemSize} + sizeof(uint8_t*));
    if (need < mBudget) mBudget = static_cast<uint32_t>(need);
    uint64_t size = uint64_t{mBudget} / 3 * 2;
    size = std::min<uint64_t>(size, uint64_t{mTotal} * mItemSize);
    size = std::max<uint64_t>(size, mItemSize);
    mBufferSize = static_cast<uint32_t>(size);
    mBuffer.reset(new uint8_t[mBufferSize]);
    mEnd = mBuffer.get() + mBufferSize;
    Reset();
}

void FBL_FieldSorterStr::Add(uint32_t record) {
    if (!mBuffer) FBL_RaiseAssertion();
    // The field wrote a length byte and that many bytes; a length past the
    // key size would have run over the item's room.
    const uint32_t length = mWrite[0];
    if (1 + length + 4 > mItemSize) FBL_RaiseAssertion();
    mWrite += 1 + length;
    StoreRecord(mWrite, record);
    mWrite += 4;
    ++mItemCount;
    if (static_cast<uint64_t>(mEnd - mWrite) < mItemSize) Flush();
}

uint32_t FBL_FieldSorterStr::RecordOf(const uint8_t* item) const { return LoadRecord(item + 1 + item[0]); }

uint32_t FBL_FieldSorterStr::KeyLength(const uint8_t* item) const { return 1u + item[0]; }

void FBL_FieldSorterStr::Reset() {
    FBL_FieldSorter::Reset();
    mItems.reset();
    mCapacity = 0;
}

void FBL_FieldSorterStr::Flush() {
    if (!mBuffer) return;
    struct Empty {
        FBL_FieldSorterStr* sorter;
        ~Empty() { sorter->Reset(); }
    } empty{this};
    if (mItemCount == 0) return;
    mItems.reset(new uint8_t*[mItemCount]);
    mCapacity = mItemCount;
    uint8_t* p = mBuffer.get();
    for (uint32_t i = 0; i < mItemCount; ++i) {
        mItems[i] = p;
        p += 1 + p[0] + 4;
    }
    if (!SortItems() || StopRequested()) return;
    InsertItems();
}
