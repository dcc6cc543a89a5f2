# The sanitizers' run-time options, the one place they are set: sourced by test.sh
# (for the asan and tsan presets' suites), soak.sh and fuzz.sh.  Leaks count, and
# the first report of any sanitizer ends the program with a failure.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
