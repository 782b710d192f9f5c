# The desktop tests' environment, sourced by each of them: the program's own HOME and XDG folders
# under "$work" (which the caller made), and what running under Xvfb as a test needs.
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache
export XDG_CONFIG_HOME=$work/home/config XDG_RUNTIME_DIR=$work/runtime KAVREL_LOG=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# No GPU under Xvfb: software GL. WebKit's sandbox refuses to run as root.
export LIBGL_ALWAYS_SOFTWARE=1
export NO_AT_BRIDGE=1  # no accessibility bus to start on the test's session bus
if [ "$(id -u)" -eq 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
