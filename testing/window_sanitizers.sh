# shellcheck shell=sh
# What the sanitizers of a window program (GTK and WebKit in the process) add
# to the tests' own options (the test presets of CMakePresets.json). Sourced
# by app/src/shell/tests/window_env.sh, which runs the window tests, and by
# tools/world/desktop.sh, which starts the journeys' and the demo's window.
#
# GTK and WebKit keep process-lifetime allocations that LeakSanitizer would
# report at exit. GTK's CSS tokenizer calls strspn at each token of the
# theme's style sheet, and with strict_string_checks the sanitizer's strspn
# measures the whole rest of the sheet each time: a fifth of a window
# program's CPU went there. Our code calls neither strspn nor strcspn.
window_asan_options() {  # prints ASAN_OPTIONS with the additions
  echo "${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:intercept_strspn=0"
}
