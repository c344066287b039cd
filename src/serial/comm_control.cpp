#include "comm_control.h"
