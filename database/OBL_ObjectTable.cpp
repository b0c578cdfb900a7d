// Not built yet.
#include "database/OBL_ObjectTable.h"
