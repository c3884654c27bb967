# A private JACK server with the dummy driver (exact 128-frame callbacks at
# 48000 Hz, no sound card needed) for the audio tests that need JACK. Sourced by
# scripts/test; prints nothing on success.
export JACK_DEFAULT_SERVER="tarvane-test-$$"
export JACK_NO_START_SERVER=1
jack_log=$(mktemp "${TMPDIR:-/tmp}/tarvane-jack.XXXXXX")
jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 128 -C 2 -P 2 >"$jack_log" 2>&1 &
jack_pid=$!
cleanup+=("kill $jack_pid; rm -f '$jack_log'")
for _ in $(seq 100); do
  jack_lsp >/dev/null 2>&1 && break
  sleep 0.1
done
jack_lsp >/dev/null 2>&1 || echo "jack.sh: the private JACK server did not start (see $jack_log)" >&2
unset jack_log jack_pid
