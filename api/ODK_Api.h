// The public API's process-wide state and its start and stop.
//
// InitApi runs once the engine caches exist (the INIT command, the C
// interface's start); ShutdownApi ends the API: it deletes every database
// still listed (each one closes fully), stops the kernel and destroys the
// engine caches. Both may run again later (INIT after SHUTDOWN).
//
// The three globals below are what makes declaring wrappers work: an
// ODK_DataBase constructor makes itself CurrentDataBase, an ODK_BaseObject
// (and an ODK_Link) attaches itself to CurrentDataBase and becomes
// CurrentBaseObject, and an ODK_Field attaches itself to CurrentBaseObject.
// OpenDataBaseList holds every database constructed while it exists (it is
// none before InitApi and after ShutdownApi); a database leaves it when it
// is deleted.
//
// Threads: the host's thread only; the globals are unguarded, so wrappers
// must not be constructed on two threads at once.
#ifndef OSTROVANE_API_ODK_API_H
#define OSTROVANE_API_ODK_API_H

#include <cstdint>

#include "core/FBL_Array.h"

class ODK_DataBase;
class ODK_BaseObject;

// The client's release notice of an API object (database, base object,
// field, cursor): called with the object while it is being deleted.
using ODK_ReleaseProc = void (*)(void* object);

// Owning by its flag; the databases delete themselves from it (the release
// step), and ShutdownApi clears each slot before it deletes the database.
extern FBL_Array<ODK_DataBase*>* OpenDataBaseList;
extern ODK_DataBase* CurrentDataBase;
extern ODK_BaseObject* CurrentBaseObject;

// Sets the character-type locale to the environment's (the Mac build), makes
// OpenDataBaseList when there is none, registers the expression language as
// the formula compiler and starts the kernel (languages, date format, powers
// of ten). Calling it again while the API runs keeps the list.
void InitApi();
// Deletes OpenDataBaseList with every database in it, sets it to none,
// stops the kernel, then destroys the engine caches. Nothing is left for a
// second call to do but the kernel stop and the caches (both harmless).
void ShutdownApi();

#endif
