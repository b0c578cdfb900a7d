// FBL_FieldLink: the link side of a field that is at the same time a link
// between two base objects (the object-pointer field F_ObjectPTR,
// fields/types/BF_ObjectPTR.h), as the field layer sees it.
//
// The field keeps the stored pointers, their index and the link's settings
// (target, deletion control); what only the object layer can do (the link
// lists of the two base objects, the link's catalogue row, deleting or
// updating records of the owner object) is done by the link side, which the
// object layer makes when the field is attached to the own level of its
// base object (FBL_FieldOwner::MakeFieldLink) and which implements the
// object layer's link interface for the field.
//
// Calls the field makes, and when:
//   - OnTargetChanged: SetTarget / SetPointedTable changed the target (either
//     may be none): the link leaves the old target's link list and joins the
//     new one's;
//   - StoreLinkProperties: the field's storage was opened (OpenStorage) on a
//     writable database: the link's row is made once and its properties
//     stored;
//   - StoreLinkName, StoreLinkTarget, StoreLinkControl: a setting changed
//     with store;
//   - DeleteLinkProperties: the field's own properties are deleted: the
//     link's row goes too.
//
// Ownership: the field owns its link side and deletes it in its destructor,
// before the field itself is torn down; the link side does not own the
// field. Threads: the host's thread.
#ifndef OSTROVANE_FIELDS_FBL_FIELDLINK_H
#define OSTROVANE_FIELDS_FBL_FIELDLINK_H

class FBL_FieldOwner;

class FBL_FieldLink {
public:
    FBL_FieldLink() = default;
    FBL_FieldLink(const FBL_FieldLink&) = delete;
    FBL_FieldLink& operator=(const FBL_FieldLink&) = delete;
    virtual ~FBL_FieldLink() = default;

    virtual void OnTargetChanged(FBL_FieldOwner* oldTarget, FBL_FieldOwner* newTarget) = 0;
    virtual void StoreLinkProperties() = 0;
    virtual void StoreLinkName(const char* name) = 0;
    virtual void StoreLinkTarget() = 0;
    virtual void StoreLinkControl() = 0;
    virtual void DeleteLinkProperties() = 0;
};

#endif
