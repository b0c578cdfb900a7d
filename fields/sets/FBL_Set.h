// FBL_Set, FBL_SetIterator: the abstract record set and its iterator.
//
// A record set holds record ids of one table (32-bit numbers from 1; 0 is
// never a member). Every search answers with one; the caller owns the set
// and deletes it. Two kinds exist: FBL_BitSet (one bit per possible record)
// and FBL_ArraySet (an array of ids that may be sorted).
//
// An iterator walks a set forwards and backwards. It holds a plain pointer to
// its set and must not outlive it; the caller of MakeIterator deletes it.
// The moves return true when they land on a member and false otherwise; each
// Value move performs the same move and returns the record it landed on, or
// 0 when the move failed.
//
// Threads: a set and its iterators are used by one thread at a time.
#ifndef OSTROVANE_FIELDS_FBL_SET_H
#define OSTROVANE_FIELDS_FBL_SET_H

#include <cstdint>

class FBL_SetIterator;

class FBL_Set {
public:
    FBL_Set() = default;
    FBL_Set(const FBL_Set&) = delete;
    FBL_Set& operator=(const FBL_Set&) = delete;

    virtual ~FBL_Set();
    // True when the set has no member.
    virtual bool IsEmpty() const;
    // The number of members.
    virtual uint32_t GetCount() const = 0;
    // A new iterator over this set; the caller deletes it.
    virtual FBL_SetIterator* MakeIterator() const = 0;
};

class FBL_SetIterator {
public:
    FBL_SetIterator() = default;
    FBL_SetIterator(const FBL_SetIterator&) = delete;
    FBL_SetIterator& operator=(const FBL_SetIterator&) = delete;

    virtual ~FBL_SetIterator();
    // The record at the current position (0 when there is none).
    virtual uint32_t GetCurrent() const = 0;
    virtual bool First() = 0;
    virtual bool Last() = 0;
    virtual bool Next() = 0;
    virtual bool Prev() = 0;
    // Moves to the n-th member (from 1).
    virtual bool Seek(uint32_t n) = 0;
    virtual uint32_t FirstValue() = 0;
    virtual uint32_t LastValue() = 0;
    virtual uint32_t NextValue() = 0;
    virtual uint32_t PrevValue() = 0;
};

#endif
