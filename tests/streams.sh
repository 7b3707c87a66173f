#!/usr/bin/env bash
# tests/streams.sh EXPECTED_JSON: the program on PATH writes on each stream the bytes that the
# action's expected-json gives (its -crlf cases on Windows); run by the workflows' action jobs.
set -euo pipefail
eol=lf
[ "${RUNNER_OS:-}" != Windows ] || eol=crlf
GalvorenThimbrax >stdout.bin 2>stderr.bin
for stream in stdout stderr; do
	# jq.exe on Windows ends its output in CR LF.
	expected=$(jq -r ".cases[\"$stream-$eol\"].hex" "$1" | tr -d '\r')
	actual=$(od -An -v -tx1 "$stream.bin" | tr -d ' \n')
	[ "$actual" = "$expected" ] || { echo "::error::$stream: expected $expected, got $actual"; exit 1; }
done
echo "both streams as expected-json gives them"
