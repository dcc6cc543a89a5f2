// The Velocitrak table's functions.  Each host_*.cpp lists its own next to their
// code, as a luaL_Reg array does, ending at a null name; module_entry.cpp builds the
// table from the lists.  A new function needs only an entry in its file's list.
#pragma once

#include "host/lua_base.h"

struct table_function {
    const char* name;
    host_function fn;
};

extern const table_function train_start_functions[];   // InitializeTrain, DeinitializeTrain
extern const table_function think_functions[];         // Think
extern const table_function message_functions[];       // SendMessage, RecvMessage
extern const table_function list_functions[];          // LoadSystem, RegisterSystem
extern const table_function clock_functions[];         // SetSimulationFPS, SetTargetTime
