#include "db/DB.h"
#include "db/DBTables.h"
