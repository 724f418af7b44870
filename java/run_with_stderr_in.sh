#!/bin/sh
# Runs a command with its standard error written to a file (emptied first), for CTest, which
# cannot redirect. The library's log records go to the process's standard error: the JVM tests
# read them back from there, and the example keeps them out of its answers. When the command
# fails, the file is shown on standard error as well, so a crash report is not lost.
#   run_with_stderr_in.sh <file> <command> [arguments...]
log=$1
shift
"$@" 2>"$log"
status=$?
if [ "$status" -ne 0 ]; then cat "$log" >&2; fi
exit "$status"
