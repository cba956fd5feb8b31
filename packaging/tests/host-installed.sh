# Hosts an installed bundle with the native tests' own hosts (sourced by the install
# and package tests): it loads through JUCE's VST3 hosting, and its editor (under
# Xvfb) starts the web view helper from inside the bundle. The page's storage goes to
# a scratch home, so the places that were installed to stay as they are.
#   host_installed BUNDLE SCRATCH_DIR BUILD_DIR
host_installed() {
  local bundle=$1 scratch=$2 build=$3 ok=0
  source "$build/packaging/test-hosts.sh"
  local env=(env VANTOREL_VST3_BUNDLE="$bundle" HOME="$scratch" XDG_DATA_HOME="$scratch/data"
             XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config")
  "${env[@]}" "$hosting_tests" --gtest_brief=1 --gtest_filter=-HostSweep.* || ok=1
  "${env[@]}" xvfb-run -a -s "-screen 0 1920x1080x24" "$editor_tests" --gtest_brief=1 || ok=1
  return $ok
}
