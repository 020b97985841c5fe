/*
 * Defines the role globals, starting as receiver in service mode.
 */
#include "foundation/ProcessRole.h"

int SupervisorFlag = 0;
int RunMode = 0;
const char* ApplicationTitle = "SVCZarn";
