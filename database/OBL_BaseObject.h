// OBL_BaseObject: a base object (a user-level table with its inheritance
// chain) of the object layer.
//
// The field layer sees it through FBL_FieldOwner (fields/interfaces/FBL_FieldOwner.h:
// the identifier, the catalogue item, the ciphers, the database and the few
// operations fields call); this class implements that interface, and the
// object layer's full form extends this header.
//
// Ownership: the object owns its physical tables and counted references to
// its ciphers; fields take their own counted references. Threads: the host's
// thread only.
#ifndef OSTROVANE_DATABASE_OBL_BASEOBJECT_H
#define OSTROVANE_DATABASE_OBL_BASEOBJECT_H

#include "database/OBL_Object.h"
#include "fields/interfaces/FBL_FieldOwner.h"

class OBL_BaseObject : public OBL_Object, public FBL_FieldOwner {};

#endif
