#include "port_table.h"
