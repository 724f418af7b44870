#!/usr/bin/env bash
# Installs what is missing, builds the library, the Java classes and the example's entity
# tables (from iso-codes and tzdata), and runs the Java example: an engine with the
# flight-number annotator, the entity tables and the LSTM tagger (trained models of
# tools/models) merged, the emotion annotator and a few dozen query rules prints the scored
# queries and the annotations kept for each chat line.
#   scripts/example.sh                      a few built-in demo lines
#   scripts/example.sh "line one" "line two"
#   scripts/example.sh - < chat.txt        one chat line per input line
#   scripts/example.sh --entities=tagger ...   the tagger alone finds entities
#   scripts/example.sh --entities=tables ...   the entity tables alone
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" --example >&2
bash "$root/scripts/build.sh" example -DCMAKE_BUILD_TYPE=Release -DLUMENTA_BUILD_TESTS=OFF >&2
build="$root/build/example"
classpath="$build/java-engine/lumenta-engine-example.jar:$build/java-engine/lumenta-engine.jar"
classpath="$classpath:$build/java/lumenta-protos.jar:/usr/share/java/protobuf.jar"
# The library writes its log records to standard error (a model file that cannot be read, say,
# gives an ERROR record); the JVM's standard error goes to a file rather than between the
# answers, and is shown when the example fails.
log="$build/example-native.log"
status=0
java -Djava.library.path="$build" -Dlumenta.entities="$build/example-entities" \
  -Dlumenta.models="$root/tools/models" \
  -cp "$classpath" PendrixExample "$@" 2>"$log" || status=$?
if [ "$status" -ne 0 ]; then
  cat "$log" >&2
fi
exit "$status"
