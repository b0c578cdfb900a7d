#include "api/ODK_Api.h"

#include "api/ODK_DataBase.h"
#include "core/FBL_Cache.h"
#include "database/FBL_DataBase.h"
#include "fields/types/FBL_FieldClasses.h"
#include "sql/OBL_ExprParser.h"

FBL_Array<ODK_DataBase*>* OpenDataBaseList = nullptr;
ODK_DataBase* CurrentDataBase = nullptr;
ODK_BaseObject* CurrentBaseObject = nullptr;

void InitApi() {
    if (!OpenDataBaseList) OpenDataBaseList = new FBL_Array<ODK_DataBase*>(10, true);
    // The engine makes its fields through the one factory and compiles
    // formulas through the expression language: both are this library's to
    // install before a database opens.
    RegisterFieldClasses();
    OBL_InstallExpressionParser();
    InitKernel();
}

void ShutdownApi() {
    // The list is taken out of reach first, so that each database's release
    // step finds nothing to remove; each delete closes its database fully.
    FBL_Array<ODK_DataBase*>* list = OpenDataBaseList;
    OpenDataBaseList = nullptr;
    if (list) {
        list->SetOwnsItems(false);
        for (uint32_t i = 1; i <= list->GetCount(); ++i) delete list->Get(i);
        delete list;
    }
    CurrentDataBase = nullptr;
    CurrentBaseObject = nullptr;
    ShutdownKernel();
    DestroyEngineCaches();
}
