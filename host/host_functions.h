// The nine functions of the Velocitrak table, in the order the table is built.
#pragma once

#include "host/lua_base.h"

int host_initialize_train(host_state* state);
int host_deinitialize_train(host_state* state);
int host_think(host_state* state);
int host_send_message(host_state* state);
int host_recv_message(host_state* state);
int host_load_system(host_state* state);
int host_register_system(host_state* state);
int host_set_simulation_fps(host_state* state);
int host_set_target_time(host_state* state);
