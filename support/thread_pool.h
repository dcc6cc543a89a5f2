// Fresh threads made ahead of time, so a start need not wait for the OS to make one.
//
// The pool's own thread, started by thread_pool_start on the thread that started the
// registry (so it begins as that thread's other children would) and running no
// routine of anyone's, keeps THREAD_READY_COUNT threads ready.  A ready thread has
// never run a routine; thread_create hands it the next routine, and the pool makes
// another on its own time.  Both wait blocked, without looking at the clock, until
// there is something to do.  The last thread_deinit ends them.  Where the OS cannot
// block a thread on a word, no pool is started.
#pragma once

// Two cover a server starting trains a tick or two apart; a burst beyond them makes
// its threads as it starts, while the pool catches up.  Each holds its stack.
constexpr int THREAD_READY_COUNT = 2;

void thread_pool_start(void);   // silent when the pool's thread cannot start
int thread_ready_count(void);
