// Table functions whose behaviour has not landed yet: each is a silent no-op.
#include "host/host_functions.h"

int host_initialize_train(host_state*) { return 0; }
int host_deinitialize_train(host_state*) { return 0; }
int host_send_message(host_state*) { return 0; }
int host_recv_message(host_state*) { return 0; }
