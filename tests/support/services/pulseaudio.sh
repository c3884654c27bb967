# A private PulseAudio server for the audio tests: one null sink (whose monitor
# loops the output back) and one null source, both at 48000 Hz stereo. Sourced
# by scripts/test; prints nothing on success.
PULSE_RUNTIME_PATH=$(mktemp -d "${TMPDIR:-/tmp}/tarvane-pulse.XXXXXX")
export PULSE_RUNTIME_PATH
pulseaudio --daemonize=yes -n --use-pid-file=yes --exit-idle-time=-1 --disallow-exit --disable-shm=yes \
  --log-target="file:$PULSE_RUNTIME_PATH/pulse.log" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$PULSE_RUNTIME_PATH/native" \
  -L "module-null-sink sink_name=nullsink rate=48000 channels=2" \
  -L "module-null-source source_name=nullsrc rate=48000 channels=2" >/dev/null 2>&1
export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
if [ -s "$PULSE_RUNTIME_PATH/pid" ]; then
  cleanup+=("kill $(cat "$PULSE_RUNTIME_PATH/pid"); rm -rf '$PULSE_RUNTIME_PATH'")
else
  echo "pulseaudio.sh: the private PulseAudio server did not start (see $PULSE_RUNTIME_PATH/pulse.log)" >&2
fi
