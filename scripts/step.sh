#!/bin/sh
# step.sh NAME COMMAND...: runs the command as one step of a longer run
# (make check, .ci/run) and prints the seconds it took; with STEP_TIMES
# naming a file, also adds a line for the table at the end of the run.
# The command's exit status is the step's.
name="$1"
shift
echo "step $name: $*"
start=$(date +%s)
status=0
"$@" || status=$?
seconds=$(($(date +%s) - start))
outcome=ok
[ $status = 0 ] || outcome="FAILED (status $status)"
echo "step $name: ${seconds}s, $outcome"
[ -z "${STEP_TIMES:-}" ] || printf '  %-36s %5ds  %s\n' "$name" "$seconds" "$outcome" >>"$STEP_TIMES"
exit $status
